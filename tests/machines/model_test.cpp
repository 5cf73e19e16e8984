// The machine table and its lookups.
#include "machines/model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device.h"
#include "machines/bios.h"
#include "video/vid_table.h"

namespace {

// The table is registered once for the suite, and the tests read the same global list. A test that
// changes a global such as the selected model or ROM set has to put it back.
struct MachineTable : ::testing::Test {
    static void SetUpTestSuite()
    {
        // Other suites in this program fill the same lists. Clearing them first makes the exact
        // count and the machine numbers independent of what ran before.
        registration_lists_clear();
        model_init_builtin();
    }
};

// Builds one "maker:first CPU" string per filled slot, in slot order. A maker with an empty name
// leaves a leading colon, as in ":8088/4.77". A filled slot needs a non-null name, since it is
// turned into a std::string.
std::vector<std::string> makers(const model_t *m)
{
    std::vector<std::string> v;
    for (const auto &slot : m->cpu)
        if (slot.cpus)
            v.push_back(std::string(slot.name) + ":" + slot.cpus[0].name);
    return v;
}

TEST_F(MachineTable, RegistersAllRecordsInMachineOrder)
{
    // This has to stop the test on failure, because the loop uses the same index for both the
    // registered list and the built-in table.
    ASSERT_EQ(model_count(), MODEL_TABLE_SIZE);
    std::set<std::string> names;
    for (int i = 0; i < model_count(); i++) {
        EXPECT_EQ(models[i], model_table[i]);
        // insert() reports false for a name already in the set, which catches two machines with
        // one internal name. Lookups by name would reach just one of them.
        EXPECT_TRUE(names.insert(models[i]->internal_name).second) << models[i]->internal_name;
        EXPECT_GE(models[i]->romset, 0);
        EXPECT_LE(models[i]->romset, 100);
        EXPECT_EQ(models[i]->name[0], '[') << models[i]->name;
        // Filled maker slots come first.
        bool gap = false;
        // Once an empty slot has been seen, a later filled one fails. A list such as Intel, empty,
        // Cyrix would therefore be rejected.
        for (const auto &slot : models[i]->cpu) {
            if (!slot.cpus)
                gap = true;
            else
                EXPECT_FALSE(gap) << models[i]->name;
        }
        // Maker 0 must exist on every machine, since 0 is the default choice, for example when the
        // PCI board tests select a CPU.
        EXPECT_NE(models[i]->cpu[0].cpus, nullptr) << models[i]->name;
    }
}

TEST_F(MachineTable, RepresentativeRows)
{
    // The number is the machine's index in the list, so inserting a machine in the middle of the
    // table shifts the rows after it and fails here.
    struct Row {
        int no;
        const char *name;
        int romset;
        const char *internal;
        std::vector<std::string> makers; // "maker:first CPU of its table"
        // The memory columns are compared as raw numbers and do not share one unit: the Model
        // 30-286 has a maximum of 16, the IBM AT one of 15872.
        int flags, min_ram, max_ram, step;
    };
    // Where the first CPU name is taken from a CPU table instead of being spelled out, the row
    // checks that the machine points to that table and survives a renamed entry.
    const Row rows[] = {
        {0, "[8088] AMI XT clone", 16, "amixt", {":8088/4.77"}, 0, 64, 640, 64},
        {5, "[8088] Generic XT clone", 3, "genxt", {":8088/4.77"}, 0, 32, 704, 16},
        {8, "[8088] IBM PC", 0, "ibmpc", {":8088/4.77"}, 0, 64, 640, 32},
        {9, "[8088] IBM PCjr", 2, "ibmpcjr", {":8088/4.77"}, 0x100, 128, 640, 64},
        {19, "[8088] Toshiba T1000", 71, "t1000", {":8088/4.77"}, 0x100, 512, 1280, 768},
        {21, "[8088] Xi8088", 82, "xi8088", {":8088/4.77"}, 0x1, 64, 1024, 128},
        {23, "[8086] Amstrad PC1512", 11, "pc1512", {":8086/8"}, 0x104, 512, 640, 128},
        {24, "[8086] Amstrad PC1640", 13, "pc1640", {":8086/7.16"}, 0x204, 640, 640, 0},
        {27, "[8086] Amstrad PC5086", 100, "pc5086", {":8086/7.16"}, 0, 640, 640, 0},
        {33, "[8088] Toshiba T1200", 72, "t1200", {":8086/7.16"}, 0x100, 1024, 2048, 1024},
        {35, "[286] AMI 286 clone", 27, "ami286", {":286/6"}, 0x1, 512, 16384, 128},
        {46, "[286] Hyundai Super-286TR", 95, "super286tr", {"AMD:286/12"}, 0x1, 1024, 4096, 128},
        {47, "[286] IBM AT", 25, "ibmat", {":286/6"}, 0x1, 256, 15872, 128},
        {49, "[286] IBM PS/2 Model 30-286", 61, "ibmps2_m30_286", {":286/10"}, 0x101, 1, 16, 1},
        {55, "[286] Toshiba T3100e", 70, "t3100e", {":286/6"}, 0x101, 1024, 5120, 256},
        {59, "[386SX] AMA-932J", 42, "ama932j",
         {"Intel:" + std::string(cpus_i386SX[0].name), "AMD:" + std::string(cpus_Am386SX[0].name),
          "Cyrix:" + std::string(cpus_486SLC[0].name)},
         0x101, 512, 8192, 128},
        {64, "[386SX] Epson PC AX3", 69, "epson_pcax3",
         {"Intel:" + std::string(cpus_i386SX[0].name), "AMD:" + std::string(cpus_Am386SX[0].name),
          "Cyrix:" + std::string(cpus_486SLC[0].name)},
         0x1, 256, 15872, 128},
        {73, "[386DX] IBM PS/2 Model 70 (type 3)", 83, "ibmps2_m70_type3",
         {"Intel:" + std::string(cpus_i386DX[0].name), "AMD:" + std::string(cpus_Am386DX[0].name),
          "Cyrix:" + std::string(cpus_486DLC[0].name)},
         0x321, 2, 16, 2},
        {90, "[Socket 7] ASUS P/I-P55TVP4", 51, "p55tvp4",
         {"Intel:" + std::string(cpus_Pentium[0].name), "AMD:" + std::string(cpus_K6_S7[0].name),
          "IDT:" + std::string(cpus_WinChip[0].name), "Cyrix:" + std::string(cpus_6x86[0].name)},
         0x1, 8, 128, 1},
        {96, "[Slot 1] Gigabyte GA-686BX", 99, "ga686bx",
         {"Intel:" + std::string(cpus_Slot1_100MHz[0].name), "VIA:" + std::string(cpus_VIA_100MHz[0].name)},
         0x1, 8, 512, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.internal);
        const model_t *m = models[r.no];
        EXPECT_STREQ(m->name, r.name);
        EXPECT_EQ(m->romset, r.romset);
        EXPECT_STREQ(m->internal_name, r.internal);
        // Comparing whole vectors also checks the number and order of the makers, so an extra
        // maker in the record fails as well.
        EXPECT_EQ(makers(m), r.makers);
        EXPECT_EQ(m->flags, r.flags);
        EXPECT_EQ(m->min_ram, r.min_ram);
        EXPECT_EQ(m->max_ram, r.max_ram);
        EXPECT_EQ(m->ram_granularity, r.step);
        EXPECT_EQ(model_getromset_from_model(r.no), r.romset);
    }
}

// The board facts of a record: its non-volatile files, built-in display and save-state kind.
TEST_F(MachineTable, RecordsCarryTheirFilesDisplayAndStateKind)
{
    // Each row is found by internal name, so reordering the machine table does not disturb this
    // test.
    struct Row {
        const char *internal;
        const char *file; // CMOS file, or null
        int mask_7f;
        const char *ps2_file;
        // Compared by address: the record must point to this very display object, and null means
        // no built-in display.
        const builtin_display_t *display;
        // The opposite of the record's chip_without_state: a machine is saveable when that field
        // is empty.
        bool saveable;
    };
    const Row rows[] = {
        {"ibmpc", nullptr, 0, nullptr, nullptr, true},
        {"ibmpcjr", nullptr, 0, nullptr, &display_pcjr, false},
        {"tandy1000hx", nullptr, 0, nullptr, &display_tandy, false},
        {"t1200", nullptr, 0, nullptr, &display_t1000, false},
        {"pc200", "pc200.nvr", 0, nullptr, &display_pc200, false},
        {"ppc512", "ppc512.nvr", 0, nullptr, &display_ppc512, false},
        {"pc5086", "pc5086.nvr", 0, nullptr, nullptr, false},
        {"xi8088", "xi8088.nvr", 1, nullptr, nullptr, false},
        {"ibmat", "at.nvr", 0, nullptr, nullptr, true},
        {"dells200", "dell200.nvr", 1, nullptr, nullptr, false},
        {"ami286", "ami286.nvr", 1, nullptr, nullptr, true},
        {"ibmps1es", "ibmps1_2011.nvr", 0, nullptr, &display_ps1, false},
        {"ibmps2_m50", "ibmps2_m50.nvr", 0, nullptr, &display_ps2, false},
        {"ibmps2_m70_type4", "ibmps2_m70_type4.nvr", 0, "ibmps2_m70_type4_sec.nvr", &display_ps2, false},
        {"ibmps2_m80", "ibmps2_m80.nvr", 0, "ibmps2_m80_sec.nvr", &display_ps2, false},
        {"acer386", "acer386.nvr", 1, nullptr, &display_acer386, false},
        {"elx_pc425x", "elx_pc425.nvr", 1, nullptr, &display_elx, false},
        {"mr386dx", "mr386dx_opti495.nvr", 1, nullptr, nullptr, true},
        {"win486", "win486.nvr", 1, nullptr, nullptr, true},
        {"pb570", "pb570.nvr", 1, nullptr, &display_pb570, true},
        {"p55t2p4", "p55t2p4.nvr", 1, nullptr, nullptr, true},
        {"p55va", "p55va.nvr", 1, nullptr, nullptr, true},
        {"430vx", "430vx.nvr", 1, nullptr, nullptr, true},
        {"vs440fx", "vs440fx.nvr", 1, nullptr, nullptr, true},
        {"ga686bx", "ga686bx.nvr", 1, nullptr, nullptr, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.internal);
        const int no = model_get_model_from_internal_name(r.internal);
        // An unknown name yields machine 0. Without this check a misspelled row would silently
        // test the first machine instead.
        ASSERT_STREQ(models[no]->internal_name, r.internal);
        const model_t *m = models[no];
        // Null is replaced by "(none)" on both sides, so two missing files match and a missing one
        // against a name fails with readable text.
        EXPECT_STREQ(m->nvr.file ? m->nvr.file : "(none)", r.file ? r.file : "(none)");
        EXPECT_EQ(m->nvr.mask_7f, r.mask_7f);
        EXPECT_STREQ(m->nvr.ps2_file ? m->nvr.ps2_file : "(none)", r.ps2_file ? r.ps2_file : "(none)");
        EXPECT_EQ(m->display, r.display);
        EXPECT_EQ(!m->chip_without_state, r.saveable);
    }

    // Across the table: a display exactly on the machines whose flags tell of built-in video,
    // machines sharing a ROM set share their facts, and no two ROM sets share a file.
    std::set<std::string> files;
    for (int i = 0; i < model_count(); i++) {
        const model_t *m = models[i];
        SCOPED_TRACE(m->internal_name);
        EXPECT_EQ(m->display != nullptr, (m->flags & (MODEL_VIDEO | MODEL_VIDEO_OPTIONAL)) != 0);
        // The 7Fh mask may be set only on a machine that has a CMOS file.
        EXPECT_TRUE(m->nvr.file || !m->nvr.mask_7f);
        EXPECT_TRUE(!m->nvr.ps2_file || (m->flags & MODEL_MCA));
        EXPECT_EQ(m->nvr.load, nullptr);
        EXPECT_EQ(m->nvr.save, nullptr);
        // The lookup returns the lowest-numbered machine of a ROM set. For that machine the next
        // three checks compare it with itself; they bite on the later machines sharing the set.
        const model_t *first = models[model_getmodel(m->romset)];
        EXPECT_EQ(m->display, first->display);
        EXPECT_EQ(m->chip_without_state, first->chip_without_state);
        // This compares pointers, not text, so machines sharing a ROM set must refer to the same
        // string and not merely to an equal one.
        EXPECT_EQ(m->nvr.file, first->nvr.file);
        for (const char *f : {m->nvr.file, m->nvr.ps2_file})
            if (f && first == m) {
                // Only the first machine of a ROM set adds its files, since the others
                // legitimately repeat them. A duplicate here means two different ROM sets would
                // write to one file.
                EXPECT_TRUE(files.insert(f).second) << f;
            }
    }
}

TEST_F(MachineTable, Lookups)
{
    EXPECT_EQ(model_get_model_from_internal_name("ibmat"), 47);
    // The match is case-sensitive. Wrong case, an unknown name and null give 0, which is also a
    // real machine, so the result alone cannot tell a failure from machine 0.
    EXPECT_EQ(model_get_model_from_internal_name("IBMAT"), 0);
    EXPECT_EQ(model_get_model_from_internal_name("nosuchmachine"), 0);
    EXPECT_EQ(model_get_model_from_internal_name(nullptr), 0);
    for (int set : {19, 38, 48, 37, 101})
        EXPECT_EQ(model_getmodel(set), 0) << set;
    EXPECT_EQ(model_getmodel(25), 47);
    EXPECT_EQ(model_getmodel(3), 5);
    // Machines sharing a ROM set: the lowest number answers.
    EXPECT_EQ(model_getmodel(71), 19);

    model = 47;
    EXPECT_EQ(model_getromset(), 25);
    EXPECT_STREQ(model_getname(), "[286] IBM AT");
    EXPECT_STREQ(model_get_internal_name(), "ibmat");
    // 500 lies beyond the table, and both name functions must answer with an empty string rather
    // than read past the end.
    model = 500;
    EXPECT_STREQ(model_getname(), "");
    EXPECT_STREQ(model_get_internal_name(), "");
    // The selected model is global, so it is put back for the tests that follow.
    model = 0;
}

TEST_F(MachineTable, BuiltInVideoQueries)
{
    EXPECT_EQ(model_has_fixed_gfx(9), 1);  // PCjr, 100h
    EXPECT_EQ(model_has_fixed_gfx(24), 0); // PC1640, 204h
    EXPECT_EQ(model_has_optional_gfx(24), 1);
    EXPECT_EQ(model_has_optional_gfx(9), 0);
    EXPECT_EQ(model_has_fixed_gfx(5), 0);
    // Numbers just outside the table, -1 below and MODEL_TABLE_SIZE above, must answer 0 without
    // touching the list.
    EXPECT_EQ(model_has_fixed_gfx(-1), 0);
    EXPECT_EQ(model_has_optional_gfx(MODEL_TABLE_SIZE), 0);
}

// A ROM set reports a board exactly when one of its machines has a board build; sets without
// any machine keep loading. A machine without a build is never offered.
TEST_F(MachineTable, EveryMachineHasItsBoardAndWaitsOnlyForItsDisplay)
{
    for (int i = 0; i < model_count(); i++)
        EXPECT_NE(models[i]->init, nullptr) << models[i]->internal_name;
    // A set without a machine maps to machine 0, which has no built-in display. Set 19 thus
    // expects the answer for a null display, and the next loop pins that answer to 1.
    for (int set = 0; set <= 100; set++)
        EXPECT_EQ(model_romset_has_board(set), video_builtin_available(models[model_getmodel(set)]->display))
            << "ROM set " << set;
    for (int set : {19, 38, 48})
        EXPECT_EQ(model_romset_has_board(set), 1) << set;

    // A machine whose built-in display is not built is not offered, whatever files are there.
    const int saved = romset;
    for (int i = 0; i < model_count(); i++) {
        const model_t *m = models[i];
        // Machines whose display is built are skipped, because for them the result would depend on
        // the ROM files present on the test system.
        if (video_builtin_available(m->display))
            continue;
        SCOPED_TRACE(m->internal_name);
        romset = m->romset;
        EXPECT_EQ(loadbios(), 0);
    }
    romset = saved;
}

} // namespace
