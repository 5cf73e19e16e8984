// Super I/O chips: each chip's configuration sequence and the device bases it applies.
#include <gtest/gtest.h>

#include <initializer_list>

#include "core/device.h"
#include "core/io.h"
#include "core/lpt.h"
#include "core/pic.h"
#include "core/savestate_types.h"
#include "core/serial.h"
#include "machines/acc3221.h"
#include "machines/aip82091aa.h"
#include "machines/f82c710_upc.h"
#include "machines/fdc37c665.h"
#include "machines/fdc37c93x.h"
#include "machines/keyboard_at.h"
#include "machines/pc87306.h"
#include "machines/pc87307.h"
#include "machines/um8669f.h"
#include "machines/w83877f.h"
#include "machines/w83977tf.h"
#include "storage/fdc.h"
#include "storage/ide.h"
#include "support/fixture.h"

namespace {

// Every port has two handler slots, and a slot counts when both the read function and the private
// pointer match. The pointer tells the two serial ports apart, since both use serial_read. The
// result is 0, 1 or 2.
int count_sets(uint16_t port, io_inb_t fn, void *p)
{
    int n = 0;
    for (int s = 0; s < 2; s++)
        n += port_inb[port][s] == fn && port_priv[port][s] == p;
    return n;
}

// Every port where serial port s answers.
std::vector<int> serial_ports(serial_t *s)
{
    std::vector<int> v;
    // Steps of 8 probe only multiples of 8, so a block is listed correctly only when its base is
    // one. A block starting elsewhere has to be checked with count_sets, as W83977tfLogicalDevices
    // does at FFFFh.
    for (int p = 0; p < IO_PORTS; p += 8)
        if (count_sets(uint16_t(p), serial_read, s))
            v.push_back(p);
    return v;
}

// Returns the first port of each run of neighbouring ports that lpt1_read answers, so a whole
// parallel port gives one entry. The p > 0 test keeps p - 1 from wrapping to FFFFh.
std::vector<int> lpt1_ports()
{
    std::vector<int> v;
    for (int p = 0; p < IO_PORTS; p++)
        if (count_sets(uint16_t(p), lpt1_read, nullptr) && !(p > 0 && count_sets(uint16_t(p - 1), lpt1_read, nullptr)))
            v.push_back(p);
    return v;
}

// Probes 3F2h alone, so a controller at any other address counts as absent.
bool fdc_present()
{
    return count_sets(0x3f2, fdc_read, nullptr) > 0;
}

// Compares the handler in either slot but, unlike count_sets, ignores the private pointer.
bool ide_pri_present()
{
    return port_inb[0x1f0][0] == ide_read_pri || port_inb[0x1f0][1] == ide_read_pri;
}

using Ports = std::vector<int>;

// The board as the standard block leaves it: floppy controller, LPT1/LPT2, COM1/COM2.
class SuperIo : public tavo_test::MachineTest {
protected:
    void SetUp() override
    {
        tavo_test::MachineTest::SetUp();
        fdc_add();
        lpt_init();
        serial1_init(0x3f8, 4, 1);
        serial2_init(0x2f8, 3, 1);
    }
    void TearDown() override
    {
        device_close_all();
        device_init();
    }
    // Register i of a chip with its index port at index and data port after it.
    static void reg(uint16_t index, int i, int v)
    {
        // The index must go out first, because the data port acts on the register selected last.
        // Tests that write several values to one register rely on the selection staying in place.
        outb(index, uint8_t(i));
        outb(uint16_t(index + 1), uint8_t(v));
    }
};

TEST_F(SuperIo, Fdc37c665Sequence)
{
    fdc37c665_init();
    outb(0x3f0, 0x55);
    // Calling the handler directly isolates the chip's answer from other handlers registered at
    // 3F1h, such as the floppy controller's.
    EXPECT_EQ(fdc37c665_read(0x3f1, nullptr), 0xff); // one 55h is not enough
    outb(0x3f0, 0x55);
    outb(0x3f0, 0x02);
    EXPECT_EQ(inb(0x3f1), 0xdc);
    // One nibble per serial port: bit 2 enables it and bits 0-1 choose the address. The low nibble
    // 7 puts serial port 1 at COM4, 238h; the high nibble 5 puts serial port 2 at COM2, 2F8h. The
    // IRQs stay at 4 and 3 whatever the address.
    outb(0x3f1, 0x57);
    EXPECT_EQ(inb(0x3f1), 0x57);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x238});
    EXPECT_EQ(serial1.irq, 4);
    EXPECT_EQ(serial_ports(&serial2), Ports{0x2f8});
    EXPECT_EQ(serial2.irq, 3);
    EXPECT_EQ(lpt1_ports(), Ports{0x278});
    // Register 01h picks the COM3/COM4 set and the parallel port.
    outb(0x3f0, 0x01);
    // Bits 5-6 are 1 and choose the COM3/COM4 pair; bits 0-1 are 1 and choose the parallel
    // address. Serial port 1 still holds the COM4 code from register 02h, so it moves from 238h to
    // 2E8h without another write there.
    outb(0x3f1, 0x21); // COM3/COM4 = 3E8h/2E8h, LPT at 3BCh
    EXPECT_EQ(serial_ports(&serial1), Ports{0x2e8});
    EXPECT_EQ(lpt1_ports(), Ports{0x3bc});
    outb(0x3f0, 0x02);
    outb(0x3f1, 0x00);
    EXPECT_TRUE(serial_ports(&serial1).empty());
    EXPECT_TRUE(serial_ports(&serial2).empty());
    outb(0x3f0, 0xaa);
    EXPECT_EQ(fdc37c665_read(0x3f1, nullptr), 0xff);
    // Register 02h is still selected, and 44h holds both serial enable bits, so a write that got
    // through would show in the register.
    outb(0x3f1, 0x44); // outside the mode: no register changes
    EXPECT_EQ(fdc37c665_regs[2], 0x00);
}

TEST_F(SuperIo, Fdc37c932frLogicalDevices)
{
    fdc37c932fr_init();
    const uint16_t cfg = 0x3f0;
    outb(0x3f0, 0x55);
    outb(0x3f0, 0x55);
    outb(0x3f0, 0x20);
    EXPECT_EQ(inb(0x3f1), 0x03);
    outb(0x3f1, 0x55);
    EXPECT_EQ(inb(0x3f1), 0x03); // identification is read-only
    reg(cfg, 0x07, 4);
    reg(cfg, 0x30, 1);
    reg(cfg, 0x60, 0x03);
    reg(cfg, 0x61, 0xf8);
    reg(cfg, 0x70, 0x04);
    // A device needs its bit here as well as its own activation in register 30h. Bit 0 is the
    // floppy controller, bit 3 the parallel port, bit 4 serial port 1 and bit 5 serial port 2; the
    // later value 29h clears bit 4 and so removes serial port 1 while it is still activated.
    reg(cfg, 0x22, 0x39);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3f8});
    EXPECT_EQ(serial1.irq, 4);
    EXPECT_FALSE(fdc_present()); // logical device 0 is not activated
    reg(cfg, 0x07, 0);
    reg(cfg, 0x30, 1);
    EXPECT_TRUE(fdc_present());
    reg(cfg, 0x22, 0x29);
    EXPECT_TRUE(serial_ports(&serial1).empty());
    // A logical device past 9 stores nothing and reads FFh.
    reg(cfg, 0x07, 12);
    reg(cfg, 0x30, 1);
    outb(0x3f0, 0x30);
    EXPECT_EQ(inb(0x3f1), 0xff);
    // The parallel port at the base of logical device 3.
    reg(cfg, 0x07, 3);
    reg(cfg, 0x60, 0x02);
    reg(cfg, 0x61, 0x7b); // low bits masked to 278h
    reg(cfg, 0x30, 1);
    reg(cfg, 0x22, 0x08);
    EXPECT_EQ(lpt1_ports(), Ports{0x278});
    outb(0x3f0, 0xaa);
}

TEST_F(SuperIo, W83877fKeysAndDevices)
{
    w83877f_init(0x3f0, 0x87);
    EXPECT_FALSE(fdc_present()); // the board has no devices until the BIOS configures them
    EXPECT_TRUE(serial_ports(&serial1).empty());
    EXPECT_TRUE(lpt1_ports().empty());
    outb(0x3f0, 0x87);
    outb(0x3f0, 0x87);
    outb(0x3f0, 0x24);
    // The base is the register value shifted left by two: FEh gives 3F8h. The same holds below for
    // DEh (378h) and FCh (3F0h).
    outb(0x3f1, 0xfe);
    outb(0x3f0, 0x28);
    // The high nibble is the IRQ of serial port 1 and the low nibble that of serial port 2. The
    // latter has an IRQ now but no base yet, so it stays absent.
    outb(0x3f1, 0x43);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3f8});
    EXPECT_EQ(serial1.irq, 4);
    EXPECT_TRUE(serial_ports(&serial2).empty());
    outb(0x3f0, 0x09);
    EXPECT_EQ(inb(0x3f1), 0x0a);
    outb(0x3f0, 0x23);
    outb(0x3f1, 0xde); // 378h
    EXPECT_EQ(lpt1_ports(), Ports{0x378});
    outb(0x3f0, 0x20);
    outb(0x3f1, 0xfc);
    EXPECT_TRUE(fdc_present());
    // 16h = 02h is dropped; 04h moves the configuration ports to 250h with key 89h.
    outb(0x3f0, 0x16);
    outb(0x3f1, 0x02);
    EXPECT_EQ(w83877tf_global.regs[0x16], 0x05);
    outb(0x3f1, 0x04);
    EXPECT_EQ(w83877tf_global.key, 0x89);
    EXPECT_EQ(count_sets(0x3f0, w83877tf_read_3fx, &w83877tf_global), 0);
    EXPECT_EQ(count_sets(0x251, w83877tf_read_25x, &w83877tf_global), 1);
    // At this location the key goes to 250h, the index to 251h and the data to 252h. One key byte
    // opens the registers, and a byte other than the key closes them again.
    outb(0x250, 0x89);
    outb(0x251, 0x09);
    EXPECT_EQ(inb(0x252), 0x0a);
    outb(0x250, 0x00);
    EXPECT_EQ(inb(0x252), 0xff);
}

TEST_F(SuperIo, W83877tfOneKeyByteAt250)
{
    w83877tf_init(0x250, 0x89);
    outb(0x250, 0x89);
    outb(0x251, 0x09);
    EXPECT_EQ(inb(0x252), 0x0c);
    outb(0x251, 0x25);
    outb(0x252, 0xbe); // 2F8h
    outb(0x251, 0x28);
    outb(0x252, 0x03);
    EXPECT_EQ(serial_ports(&serial2), Ports{0x2f8});
    EXPECT_EQ(serial2.irq, 3);
    size_t size = 0;
    EXPECT_EQ(w83877tf_state(&size), &w83877tf_global);
    EXPECT_EQ(size, sizeof(w83877tf_global));
    // With the handlers gone, w83877tf_state_loaded has to rebuild the port from the chip's
    // registers alone.
    serial2_remove();
    w83877tf_state_loaded();
    EXPECT_EQ(serial_ports(&serial2), Ports{0x2f8});
}

TEST_F(SuperIo, W83977tfLogicalDevices)
{
    w83977tf_init(0x3f0, 0x87);
    const uint16_t cfg = 0x3f0;
    outb(0x3f0, 0x87);
    outb(0x3f0, 0x87);
    outb(0x3f0, 0x20);
    EXPECT_EQ(inb(0x3f1), 0x97);
    reg(cfg, 0x07, 2);
    reg(cfg, 0x60, 0x03);
    reg(cfg, 0x61, 0xe8);
    reg(cfg, 0x70, 0x04);
    reg(cfg, 0x30, 0x01);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3e8});
    reg(cfg, 0x07, 1);
    reg(cfg, 0x60, 0x03);
    reg(cfg, 0x61, 0x78);
    reg(cfg, 0x30, 0x01);
    EXPECT_EQ(lpt1_ports(), Ports{0x378});
    // Logical device 1 is still selected and the high byte stays 03h, so this single write moves
    // the base to 3BCh.
    reg(cfg, 0x61, 0xbc); // moving the base leaves nothing at 378h
    EXPECT_EQ(lpt1_ports(), Ports{0x3bc});
    reg(cfg, 0x07, 12);
    reg(cfg, 0x30, 1);
    outb(0x3f0, 0x30);
    EXPECT_EQ(inb(0x3f1), 0xff);
    // A serial base near the top ends at FFFFh.
    reg(cfg, 0x07, 3);
    reg(cfg, 0x60, 0xff);
    reg(cfg, 0x61, 0xfc);
    reg(cfg, 0x30, 1);
    // Eight ports counted from FFFCh would run past FFFFh, and a 16-bit port number would wrap to
    // 0000h; the next check shows that no handler landed there.
    EXPECT_EQ(count_sets(0xffff, serial_read, &serial2), 1);
    EXPECT_EQ(count_sets(0x0000, serial_read, &serial2), 0);
}

TEST_F(SuperIo, Pc87306)
{
    pc87306_init(0x2e);
    // This read has to come before any index write, since afterwards the port returns the selected
    // index.
    EXPECT_EQ(inb(0x2e), 0x88);
    outb(0x2e, 0x01);
    EXPECT_EQ(inb(0x2e), 0x01);
    outb(0x2e, 0x08);
    EXPECT_EQ(inb(0x2f), 0x70);
    outb(0x2e, 0x00);
    // Bits 0, 1 and 3 enable the parallel port, serial port 1 and the floppy controller; bit 2,
    // serial port 2, stays clear. The addresses come from the reset value of register 01h.
    outb(0x2f, 0x0b);
    EXPECT_TRUE(fdc_present());
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3f8});
    EXPECT_EQ(serial1.irq, 4);
    EXPECT_TRUE(serial_ports(&serial2).empty());
    EXPECT_EQ(lpt1_ports(), Ports{0x378});
    // General-purpose ports move with register 0Fh.
    EXPECT_EQ(inb(0x79), 0xff);
    outb(0x78, 0x5a);
    EXPECT_EQ(inb(0x78), 0x5a);
    outb(0x2e, 0x0f);
    outb(0x2f, 0x20);
    EXPECT_EQ(count_sets(0x78, pc87306_gpio_read, &pc87306_global), 0);
    // The value latched at 78h moves along with the ports.
    EXPECT_EQ(inb(0x80), 0x5a);
    // Serial port 2 as COM4 of set 1 (238h).
    outb(0x2e, 0x01);
    // Bits 4-5 are 3, which is COM4 for serial port 2, and bits 6-7 are 1, which is the address
    // set.
    outb(0x2f, 0x70);
    outb(0x2e, 0x00);
    outb(0x2f, 0x04);
    EXPECT_EQ(serial_ports(&serial2), Ports{0x238});
    EXPECT_EQ(serial2.irq, 3);
    EXPECT_FALSE(fdc_present());
}

TEST_F(SuperIo, Pc87307)
{
    pc87307_init(0x2e);
    const uint16_t cfg = 0x2e;
    outb(0x2e, 0x20);
    EXPECT_EQ(inb(0x2f), 0x20);
    outb(0x2e, 0x21);
    EXPECT_EQ(inb(0x2e), 0x04);
    reg(cfg, 0x07, 6);
    reg(cfg, 0x60, 0x02);
    reg(cfg, 0x61, 0xf8);
    reg(cfg, 0x70, 3);
    reg(cfg, 0x30, 1);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x2f8});
    EXPECT_EQ(serial1.irq, 3);
    reg(cfg, 0x07, 9);
    reg(cfg, 0x30, 1);
    outb(0x2e, 0x30);
    EXPECT_EQ(inb(0x2f), 0xff);
    // The loaded callback must register the port again from the saved registers, even though the
    // selected logical device, 9, is one that stores nothing.
    serial1_remove();
    ss_dev_t d{};
    pc87307_state(&d);
    ASSERT_NE(d.loaded, nullptr);
    d.loaded(d.state);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x2f8});
    EXPECT_EQ(pc87307_global.ldn, 9);
}

TEST_F(SuperIo, Um8669fLockAndPnpPorts)
{
    um8669f_init();
    outb(0x108, 0x55);
    EXPECT_EQ(inb(0x109), 0xff);
    outb(0x108, 0xaa);
    outb(0x108, 0xc1);
    outb(0x109, 0x80);
    EXPECT_EQ(inb(0x109), 0x80);
    // From here the ISA Plug and Play ports are used: 279h takes the register number and A79h the
    // data, while reads come from 3E3h. Logical device 1 is serial port 1.
    outb(0x279, 0x07);
    outb(0xa79, 0x01);
    outb(0x279, 0x60);
    outb(0xa79, 0x03);
    outb(0x279, 0x61);
    outb(0xa79, 0xe8);
    outb(0x279, 0x70);
    outb(0xa79, 0x04);
    outb(0x279, 0x30);
    outb(0xa79, 0x01);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3e8});
    outb(0x279, 0x61);
    EXPECT_EQ(inb(0x3e3), 0xe8);
    outb(0x108, 0x55);
    EXPECT_EQ(inb(0x108), 0xff);
}

TEST_F(SuperIo, Aip82091aa)
{
    aip_82091aa_init(0x22);
    const uint16_t cfg = 0x22;
    // Bit 0 enables the port, bits 1-3 hold the address code, here 4 for 238h, and bit 4 picks the
    // IRQ. The later value 19h differs in bit 4 alone, so the IRQ changes from 3 to 4.
    reg(cfg, 0x30, 0x09);
    EXPECT_EQ(serial_ports(&serial1), Ports{0x238});
    EXPECT_EQ(serial1.irq, 3);
    reg(cfg, 0x30, 0x19);
    EXPECT_EQ(serial1.irq, 4);
    reg(cfg, 0x41, 0x1d);
    outb(0x22, 0x41);
    EXPECT_EQ(inb(0x23), 0x1f);
    outb(0x22, 0x31);
    EXPECT_EQ(inb(0x23), 0x02);
    reg(cfg, 0x20, 0x03);
    EXPECT_EQ(lpt1_ports(), Ports{0x278});
    reg(cfg, 0x10, 0x02);
    EXPECT_FALSE(fdc_present());
    reg(cfg, 0x10, 0x01);
    EXPECT_TRUE(fdc_present());
    outb(0x22, 0x77);
    EXPECT_EQ(inb(0x23), 0xff);
}

TEST_F(SuperIo, Acc3221)
{
    acc3221_init();
    // SetUp has already added the controller, so it is removed first; otherwise fdc_present would
    // pass without the chip doing anything.
    fdc_remove();
    outb(0xf2, 0xbe);
    outb(0xf3, 0x00);
    EXPECT_TRUE(fdc_present());
    EXPECT_TRUE(ide_pri_present());
    EXPECT_TRUE(serial_ports(&serial1).empty());
    EXPECT_TRUE(serial_ports(&serial2).empty());
    EXPECT_TRUE(lpt1_ports().empty());
    outb(0xf2, 0xdc);
    outb(0xf3, 0x7f); // address bits 9:3: 3F8h
    outb(0xf2, 0xde);
    outb(0xf3, 0x40); // serial port 1 on IRQ 3
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3f8});
    EXPECT_EQ(serial1.irq, 3);
    outb(0xf2, 0x10);
    EXPECT_EQ(inb(0xf3), 0xff);
}

class Upc : public SuperIo {
protected:
    void SetUp() override
    {
        SuperIo::SetUp();
        device_add(&f82c710_upc_device);
    }
    // The bytes must arrive in this order at these ports. 3Dh and C2h are complements, as are 0Ch
    // and F3h, each pair adding up to FFh. 0Ch also sets the configuration ports: 0Ch times 4 is
    // 30h, with data at 31h.
    static void enter()
    {
        outb(0x2fa, 0x3d);
        outb(0x3fa, 0xc2);
        outb(0x3fa, 0x36);
        outb(0x3fa, 0x0c);
        outb(0x2fa, 0xf3);
    }
};

// Configuration mode is never entered here, so the result comes from the chip's reset values
// replacing what SuperIo::SetUp installed, including the removal of serial port 2.
TEST_F(Upc, InitAppliesResetRegisters)
{
    EXPECT_EQ(serial_ports(&serial1), Ports{0x3f8});
    EXPECT_EQ(lpt1_ports(), Ports{0x278});
    EXPECT_TRUE(fdc_present());
    EXPECT_TRUE(ide_pri_present());
    EXPECT_TRUE(serial_ports(&serial2).empty());
}

TEST_F(Upc, EntrySequence)
{
    enter();
    EXPECT_EQ(upc.config_mode, 1);
    outb(0x30, 0x04);
    EXPECT_EQ(inb(0x30), 0x04);
    EXPECT_EQ(inb(0x31), 0xfe);
    outb(0x30, 0x0f);
    EXPECT_EQ(inb(0x31), 0x0c);
    outb(0x31, 0x00); // leave
    EXPECT_EQ(upc.config_mode, 0);
    EXPECT_EQ(inb(0x30), 0xff);
    // A wrong sum fails.
    outb(0x2fa, 0x3d);
    outb(0x3fa, 0xc2);
    outb(0x3fa, 0x36);
    outb(0x3fa, 0x0c);
    // 0Ch plus F4h is 100h instead of FFh, so the last step is refused.
    outb(0x2fa, 0xf4);
    EXPECT_EQ(upc.config_mode, 0);
    // An unrelated write restarts the sequence.
    outb(0x2fa, 0x3d);
    outb(0x3fa, 0xc2);
    outb(0x2fa, 0x11);
    outb(0x3fa, 0x36);
    // Without the 11h in between, 36h would have been the third accepted byte.
    EXPECT_NE(upc.step, 3);
}

TEST_F(Upc, MousePortMovesAndPolls)
{
    enter();
    outb(0x30, 13);
    // The value times 4 is the data port, and the status port follows it: A0h gives 280h and 281h,
    // A1h gives 284h and 285h.
    outb(0x31, 0xa0);
    EXPECT_EQ(inb(0x281), 0x05);
    outb(0x31, 0xa1);
    EXPECT_EQ(inb(0x285), 0x05);
    EXPECT_EQ(inb(0x281), 0xff);
    outb(0x285, 0x90); // enable with interrupt
    mouse_queue[mouse_queue_end] = 0xaa;
    mouse_queue_end = (mouse_queue_end + 1) % KEY_QUEUE_SIZE;
    // The byte is moved from the queue to the port by a timed poll, so emulated time has to pass
    // before bit 1 reports it. Reading the data port then clears bit 1 and sets bit 0 again.
    tavo_test::fixture_run_usec(1000);
    EXPECT_EQ(inb(0x285) & 0x03, 0x02);
    EXPECT_EQ(inb(0x284), 0xaa);
    EXPECT_EQ(inb(0x285) & 0x03, 0x01);
    // Bit 3 empties the queue.
    mouse_queue[mouse_queue_end] = 0xbb;
    mouse_queue_end = (mouse_queue_end + 1) % KEY_QUEUE_SIZE;
    // No emulated time passes after the byte is queued, so it is this write, not the poll, that
    // empties the queue.
    outb(0x285, 0x08);
    EXPECT_EQ(mouse_queue_start, mouse_queue_end);
    EXPECT_EQ(inb(0x285) & 0x07, 0x05);
}

} // namespace
