/*
 * Registers small fake devices whose callbacks append tags to one shared event string, then
 * compares that string with the expected order of init, close, speed change and reset. The device
 * table, its instance pointers and the fatal-stop flag are read directly as well. DeviceFixture
 * brings this shared state to a known start and closes leftover devices afterwards, while
 * ListFixture empties the registration lists around the machine and mouse tests. Events pile up
 * within a test, so the string is cleared wherever only the next step matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/timer.h"
#include "machines/model.h"
#include "machines/mouse.h"

namespace {

// Also takes "rX" from reset_instance. Callbacks append as they run, so one comparison checks both
// who was called and in what order.
std::string events; // "+X" init, "-X" close, "sX" speed_changed, "h" sound hook

struct Instance {
    char tag;
    timer_entry_t timer;
    int option_read;
    int option_after_nested;
};

Instance *make(char tag)
{
    // Zeroed memory matters: close_instance disables the timer even on instances that never added
    // one.
    Instance *in = static_cast<Instance *>(calloc(1, sizeof(Instance)));
    in->tag = tag;
    events += std::string("+") + tag;
    return in;
}
void close_instance(void *p)
{
    Instance *in = static_cast<Instance *>(p);
    // The tag has to be read, and the embedded timer unlinked, before the free; otherwise the
    // timer list would keep a pointer into released memory.
    events += std::string("-") + in->tag;
    timer_disable(&in->timer); // a device disables its timers in close
    free(in);
}
void speed(void *p)
{
    events += std::string("s") + static_cast<Instance *>(p)->tag;
}

const device_config_t test_config[] = {
    {"irq", "IRQ", CONFIG_SELECTION, "", 5, {{"IRQ 5", 5}, {"IRQ 7", 7}, {""}}},
    {"name", "Name", CONFIG_SELECTION, "tavo", 0, {{""}}},
    {"", "", CONFIG_END},
};

void *inner_init(const device_t *info) { return make('i'); }
const device_t inner_device = {"Inner", 0, inner_init, close_instance, nullptr, speed};

// Reads its option, then adds another device from its own init, as the XTIDE cards do.
void *outer_init(const device_t *info)
{
    Instance *in = make('o');
    // Read once before and once after the nested add, to show that adding another device does not
    // change which options this one sees.
    in->option_read = device_get_config_int(info, "irq");
    device_add(&inner_device);
    in->option_after_nested = device_get_config_int(info, "irq");
    timer_add(&in->timer, [](void *) {}, in, 1); // armed when the machine goes down
    return in;
}
const device_t outer_device = {"Outer", 0, outer_init, close_instance, nullptr, speed, nullptr,
                               nullptr, test_config};

// An init that returns null counts as a failure, unlike the null init pointer of stateless_device,
// which is accepted and takes a slot.
void *failing_init(const device_t *info) { return nullptr; }
const device_t failing_device = {"Failing", 0, failing_init, close_instance};
const device_t stateless_device = {"Stateless", 0, nullptr, nullptr};

struct DeviceFixture : ::testing::Test {
    void SetUp() override
    {
        events.clear();
        fatal_clear();
        timer_reset();
        device_init();
        device_set_speed_changed_hook(nullptr);
    }
    void TearDown() override
    {
        // Devices close while the configuration still exists; config_free comes last.
        device_close_all();
        fatal_clear();
        config_free(0);
    }
    // Counts non-null entries over the whole table, so the result does not depend on the slots
    // being contiguous.
    static int used_slots()
    {
        int n = 0;
        for (const device_t *d : devices)
            n += d != nullptr;
        return n;
    }
};

// The outer init starts first, hence "+o+i", but a slot is taken only after init returns. The
// inner device therefore lands in slot 0 and the outer in slot 1, and later calls run inner first.
TEST_F(DeviceFixture, NestedAddKeepsBothSlotsAndCloseAllClosesAll)
{
    Instance *outer = static_cast<Instance *>(device_add(&outer_device));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->option_read, 5);
    EXPECT_EQ(outer->option_after_nested, 5); // still its own options
    EXPECT_EQ(devices[0], &inner_device);
    EXPECT_EQ(devices[1], &outer_device);
    EXPECT_EQ(device_priv[1], outer);
    EXPECT_EQ(current_device_name, nullptr);
    EXPECT_EQ(events, "+o+i");

    device_speed_changed();
    EXPECT_EQ(events, "+o+isiso");

    events.clear();
    device_close_all(); // the outer's timer is still armed: no list entry may outlive it
    EXPECT_EQ(events, "-i-o");
    EXPECT_EQ(used_slots(), 0);
    EXPECT_EQ(timer_head, nullptr);
    EXPECT_EQ(timer_state_count(), 0);
    timer_reset(); // touches no freed record (the sanitizer build checks)
}

TEST_F(DeviceFixture, FullTableRefusesAndStopsTheMachine)
{
    for (int i = 0; i < DEVICE_MAX; i++)
        device_add(&stateless_device);
    EXPECT_EQ(used_slots(), DEVICE_MAX);
    EXPECT_FALSE(tavo_fatal_stopped);
    // With every slot taken the add is refused before init is called, so no instance is created
    // that would need closing.
    EXPECT_EQ(device_add(&inner_device), nullptr);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "device_add : too many devices\n");
    EXPECT_EQ(events, ""); // init never ran
    device_close_all();
    EXPECT_EQ(used_slots(), 0);
}

// One slot is free when the outer init starts, and its nested add uses it. The outer instance then
// exists without a slot: device_add returns null, yet close_all must still close it, after the
// devices in the table.
TEST_F(DeviceFixture, InstanceWithoutSlotIsStillClosedWithTheRest)
{
    for (int i = 0; i < DEVICE_MAX - 1; i++)
        device_add(&stateless_device);
    EXPECT_EQ(device_add(&outer_device), nullptr); // its inner device took the last slot
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_EQ(events, "+o+i");
    events.clear();
    device_close_all();
    EXPECT_EQ(events, "-i-o");
    timer_reset();
}

TEST_F(DeviceFixture, FailedInitTakesNoSlot)
{
    EXPECT_EQ(device_add(&failing_device), nullptr);
    EXPECT_TRUE(tavo_fatal_stopped);
    EXPECT_STREQ(tavo_fatal_message, "device_add : device init failed\n");
    EXPECT_EQ(used_slots(), 0);
}

TEST_F(DeviceFixture, ConfigReadsDefaultsOverridesAndUnknownKeys)
{
    EXPECT_EQ(device_get_config_int(&outer_device, "irq"), 5);
    EXPECT_STREQ(device_get_config_string(&outer_device, "name"), "tavo");
    // Overrides are stored under the device's name, here "Outer", and win over the defaults 5 and
    // "tavo".
    config_set_int(0, "Outer", "irq", 7);
    config_set_string(0, "Outer", "name", "other");
    // Stored in the configuration but missing from test_config, so the reads below still give 0
    // and null.
    config_set_int(0, "Outer", "absent", 3);
    EXPECT_EQ(device_get_config_int(&outer_device, "irq"), 7);
    EXPECT_STREQ(device_get_config_string(&outer_device, "name"), "other");
    EXPECT_EQ(device_get_config_int(&outer_device, "absent"), 0); // not in the option table
    EXPECT_EQ(device_get_config_string(&outer_device, "absent"), nullptr);
    EXPECT_EQ(device_get_config_int(&outer_device, "IRQ"), 0); // keys are case-sensitive
    EXPECT_EQ(tavo_device_get_config_int(&outer_device, "irq"), 7);
    EXPECT_EQ(tavo_model_get_config_int(nullptr, "irq"), 0);
    EXPECT_EQ(tavo_model_get_config_string(nullptr, "name"), nullptr);
    EXPECT_EQ(device_get_config_int(&inner_device, "irq"), 0); // no option table at all
    EXPECT_EQ(device_get_config_int(nullptr, "irq"), 0);
    EXPECT_EQ(device_get_config_string(nullptr, "name"), nullptr);
}

// Slots are inner, stateless, nested inner, outer. The stateless one has no callback and adds
// nothing, which gives "si", "si", "so" and finally the hook's "h".
TEST_F(DeviceFixture, SpeedChangeReachesDevicesThenTheSoundHook)
{
    device_set_speed_changed_hook([] { events += "h"; });
    device_add(&inner_device);
    device_add(&stateless_device);
    device_add(&outer_device);
    events.clear();
    device_speed_changed();
    EXPECT_EQ(events, "sisisoh");
}

void reset_instance(void *p)
{
    events += std::string("r") + static_cast<Instance *>(p)->tag;
}
// The null entries hold positions in the initialiser: speed callback and option table are absent,
// and reset comes last.
const device_t resettable_inner_device = {"Inner", 0, inner_init, close_instance, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, reset_instance};
// Adds a resettable device from its own init: that one takes the earlier slot.
void *resettable_outer_init(const device_t *info)
{
    Instance *in = make('o');
    device_add(&resettable_inner_device);
    return in;
}
const device_t resettable_outer_device = {"Outer", 0, resettable_outer_init, close_instance, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, reset_instance};
void *plain_init(const device_t *info)
{
    return make('p');
}
const device_t plain_device = {"Plain", 0, plain_init, close_instance};

TEST_F(DeviceFixture, ResetReachesEveryRunningDeviceWithAResetInSlotOrder)
{
    device_add(&plain_device);            // slot 0, no reset
    device_add(&stateless_device);        // slot 1, no instance and no reset
    device_add(&resettable_outer_device); // inner in slot 2, outer in slot 3
    device_add(&resettable_inner_device); // slot 4
    EXPECT_EQ(events, "+p+o+i+i");
    events.clear();
    // Slots 0 and 1 are passed over for lack of a reset callback, even though the plain device has
    // an instance. Slots 2, 3 and 4 give "ri", "ro", "ri".
    device_reset_all();
    EXPECT_EQ(events, "rirori");
    // Only running devices: closed ones are not reset.
    device_close_all();
    events.clear();
    device_reset_all();
    EXPECT_EQ(events, "");
}

TEST_F(DeviceFixture, AvailabilityDefaultsToYes)
{
    // A device without an availability callback counts as available; with one, its result is
    // returned.
    const device_t no = {"No", 0, nullptr, nullptr, [] { return 0; }};
    EXPECT_EQ(device_available(&stateless_device), 1);
    EXPECT_EQ(device_available(&no), 0);
}

struct ListFixture : ::testing::Test {
    void SetUp() override { registration_lists_clear(); }
    void TearDown() override
    {
        registration_lists_clear();
        config_free(0);
    }
};

TEST_F(ListFixture, LastSlotStaysEmptyAndExtraRecordsAreDropped)
{
    // The lists hold pointers to these records, not copies, as the models comparison below shows.
    // Each array is two records larger than its list can take.
    static model_t machines[REGISTRY_MAX + 1];
    static mouse_t mice[REGISTRY_SMALL_MAX + 1];
    for (auto &m : machines)
        snprintf(m.name, sizeof(m.name), "Machine");
    for (auto &m : mice)
        snprintf(m.name, sizeof(m.name), "Mouse");
    for (int i = 0; i < REGISTRY_MAX - 1; i++)
        tavo_add_model(&machines[i]);
    testing::internal::CaptureStderr();
    // One entry is kept null as the end mark, so REGISTRY_MAX - 1 records fit and this is the
    // first one refused.
    tavo_add_model(&machines[REGISTRY_MAX - 1]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavo_add_model : too many entries, ignoring Machine\n");
    tavo_add_model(&machines[REGISTRY_MAX]);
    for (auto &m : mice)
        tavo_add_mouse(&m);
    EXPECT_EQ(model_count(), REGISTRY_MAX - 1);
    EXPECT_EQ(models[REGISTRY_MAX - 2], &machines[REGISTRY_MAX - 2]);
    EXPECT_EQ(models[REGISTRY_MAX - 1], nullptr);
    EXPECT_EQ(mouse_count(), REGISTRY_SMALL_MAX - 1);
    EXPECT_EQ(mouse_list[REGISTRY_SMALL_MAX - 1], nullptr);
    EXPECT_EQ(video_count(), 0);

    registration_lists_clear(); // empties every list
    EXPECT_EQ(model_count(), 0);
    EXPECT_EQ(mouse_count(), 0);
}

TEST_F(ListFixture, MachineDeviceOptions)
{
    static model_t plain{"Plain"}, with_device{"With device"};
    with_device.device = &outer_device;
    tavo_add_model(&plain);
    tavo_add_model(&with_device);
    EXPECT_EQ(tavo_model_getdevice(1), &outer_device);
    // Two machines are registered, so 2 is the first index past the end.
    for (int index : {-1, 2, 256, 1000})
        EXPECT_EQ(tavo_model_getdevice(index), nullptr) << index;
    config_set_int(0, "Outer", "irq", 7);
    // The model_get_config calls take no device; they use the one belonging to the machine
    // selected by this global.
    model = 1;
    EXPECT_EQ(model_get_config_int("irq"), 7);
    EXPECT_STREQ(model_get_config_string("name"), "tavo");
    // The plain machine has no device, so its reads fall back to 0 and null.
    model = 0;
    EXPECT_EQ(model_get_config_int("irq"), 0);
    EXPECT_EQ(model_get_config_string("name"), nullptr);
}

} // namespace
