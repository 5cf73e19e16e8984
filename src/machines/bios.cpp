// The loader of every machine's ROM set into the system BIOS buffer.
#include "machines/bios.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/rom.h"
#include "machines/m_xt_xi8088.h"
#include "machines/model.h"
#include "video/video.h"

// Fills the rom buffer for a machine's ROM set. loadbios checks that the board is available,
// loadbios_files resets the mask and buffers, and load_machine_set finds the set's rom_ function
// through model_table. Those functions place images with the small layout helpers and set biosmask
// where the span is not 64 KB. bios_image_size runs the same functions with sizing_only set, so a
// loader has to reach files through the helpers here, which honour that flag.
char bios_short_file[256];

namespace {

// Set while bios_image_size walks a set's layout: no file is opened and every load succeeds.
bool sizing_only = false;

// One read of size bytes from offset of name into dest. A short read keeps what arrived and
// logs; false only when the file does not open.
bool load_file(const char *name, uint8_t *dest, size_t size, long offset = 0)
{
    if (sizing_only)
        return true;
    FILE *f = romfopen(name, "rb");
    if (!f)
        return false;
    if (offset)
        fseek(f, offset, SEEK_SET);
    // The read asks for one item of the full size, so a short file gives 0 although its bytes are
    // already in dest. The 1 and 0 in the log are item counts, not bytes.
    if (fread(dest, size, 1, f) != 1) {
        pclog("ROM read failed: Expected %d, read %d\n", 1, 0);
        fseek(f, 0, SEEK_END);
        const long len = ftell(f);
        pclog("ROM %s holds %ld bytes; the machine reads %zu from offset %ld\n", name, len, size, offset);
        if (!bios_short_file[0])
            snprintf(bios_short_file, sizeof(bios_short_file), "%s", name);
    }
    fclose(f);
    return true;
}

// Two files whose bytes alternate: even gives offsets 0, 2, 4 ..., odd gives 1, 3, 5 ...
bool load_pair(const char *even, const char *odd, uint8_t *dest, size_t size_each, long offset = 0)
{
    // Both halves go to buffers first, so dest stays untouched unless both files open, and the
    // missing tail of a short file becomes FFh.
    std::vector<uint8_t> e(size_each, 0xff), o(size_each, 0xff);
    if (!load_file(even, e.data(), size_each, offset) || !load_file(odd, o.data(), size_each, offset))
        return false;
    for (size_t i = 0; i < size_each; i++) {
        dest[i * 2] = e[i];
        dest[i * 2 + 1] = o[i];
    }
    return true;
}

// For a file that the set needs but its loader does not read. It counts as present while sizing,
// so that a size can be given without the files.
bool must_exist(const char *name)
{
    return sizing_only || rom_present(name) != 0;
}

void font(const char *name, int format)
{
    if (!sizing_only)
        loadfont(name, format);
}

// The layouts shared by most ROM sets.
bool W8(const char *f) { return load_file(f, rom + 0xe000, 0x2000); }
// W8 to W64 leave biosmask at the FFFFh set by loadbios_files, so a smaller image is placed to end
// there: C000h + 4000h = 10000h. Offset FFF0h, which the x86 reset address FFFF0h gives under that
// mask, then falls inside the image.
bool W16(const char *f) { return load_file(f, rom + 0xc000, 0x4000); }
bool W32(const char *f) { return load_file(f, rom + 0x8000, 0x8000); }
bool W64(const char *f) { return load_file(f, rom, 0x10000); }
bool W128(const char *f)
{
    // The mask has to cover the whole image, and bios_image_size takes its answer from it: 1FFFFh
    // + 1 = 20000h, 128 KB.
    biosmask = 0x1ffff;
    return load_file(f, rom, 0x20000);
}
bool P16(const char *e, const char *o) { return load_pair(e, o, rom + 0xc000, 0x2000); }
bool P32(const char *e, const char *o)
{
    // The image sits at 0 under a 32 KB mask, whereas P32H puts the same amount at 8000h and
    // leaves the mask at FFFFh.
    biosmask = 0x7fff;
    return load_pair(e, o, rom, 0x4000);
}
bool P32H(const char *e, const char *o) { return load_pair(e, o, rom + 0x8000, 0x4000); }
bool P64(const char *e, const char *o, long offset = 0) { return load_pair(e, o, rom, 0x8000, offset); }
bool P128(const char *e, const char *o)
{
    biosmask = 0x1ffff;
    return load_pair(e, o, rom, 0x10000);
}

// Intel flash-style images: the .BIO file (boot block half) at 10000h, the .BI1 file at 0.
bool intel_bio(const char *bio, const char *bi1, size_t bi1_size)
{
    // The first 128 bytes of each file are skipped. A bi1_size of D000h leaves D000h-FFFFh at the
    // FFh that loadbios_files filled in.
    biosmask = 0x1ffff;
    return load_file(bio, rom + 0x10000, 0x10000, 128) && load_file(bi1, rom, bi1_size, 128);
}

// A 48 KB then 4 KB read of the .BI1 file, one after the other.
bool intel_bio_split(const char *bio, const char *bi1)
{
    biosmask = 0x1ffff;
    return load_file(bio, rom + 0x10000, 0x10000, 128) && load_file(bi1, rom, 0xc000, 128) &&
           load_file(bi1, rom + 0xc000, 0x1000, 128 + 0xc000);
}

// T1000 and T1200: the font, then 32 KB seen twice through mask 7FFFh.
bool toshiba(const char *font_file, const char *bios_file)
{
    font(font_file, 2);
    if (!load_file(bios_file, rom, 0x8000))
        return false;
    // This copy runs even while sizing, which is one reason why bios_image_size saves and restores
    // rom.
    memcpy(rom + 0x8000, rom, 0x8000);
    biosmask = 0x7fff;
    return true;
}

} // namespace

// The machines' loaders (model_t::rom).
bool rom_ibmpc()
{
    // The BIOS fills E000h-FFFFh and BASIC goes directly below it, at 6000h-DFFFh.
    return W8("ibmpc/pc102782.bin") && mem_load_basic("ibmpc");
}

bool rom_ibmxt()
{
    // A single 64 KB image is preferred; if it does not open, two 32 KB files fill the lower and
    // the upper half.
    if (W64("ibmxt/xt.rom"))
        return true;
    return load_file("ibmxt/5000027.u19", rom, 0x8000) &&
           load_file("ibmxt/1501512.u18", rom + 0x8000, 0x8000);
}

bool rom_ibmpcjr()
{
    return W64("ibmpcjr/bios.rom");
}

bool rom_genxt()
{
    return W8("genxt/pcxt.rom") && mem_load_basic("genxt");
}

bool rom_cbm_pc10()
{
    return W32("cbm_pc10/cbm-pc10c-bios-v4.41-318085-08.bin");
}

bool rom_super16t()
{
    return W16("super16t/hyundai-super-16t-system-bios-hea-v1.12ta.bin");
}

bool rom_super16te()
{
    return W16("super16te/hyundai-super-16te-system-bios-v2.00id.bin");
}

bool rom_dtk()
{
    return W8("dtk/dtk_erso_2.42_2764.bin");
}

bool rom_europc()
{
    return W32("europc/50145");
}

bool rom_olivetti_m24()
{
    return P16("olivetti_m24/olivetti_m24_version_1.43_low.bin",
               "olivetti_m24/olivetti_m24_version_1.43_high.bin");
}

bool rom_tandy()
{
    return W64("tandy/tandy1t1.020");
}

bool rom_pc1512()
{
    if (!P16("pc1512/40043.v1", "pc1512/40044.v1"))
        return false;
    font("pc1512/40078.ic127", 2);
    return true;
}

bool rom_pc200()
{
    if (!P16("pc200/pc20v2.1", "pc200/pc20v2.0"))
        return false;
    font("pc200/40109.bin", 1);
    return true;
}

bool rom_pc1640()
{
    return P16("pc1640/40044.v3", "pc1640/40043.v3") && must_exist("pc1640/40100");
}

bool rom_pc2086()
{
    if (!load_pair("pc2086/40179.ic129", "pc2086/40180.ic132", rom, 0x2000))
        return false;
    if (!rom_surveying && !sizing_only)
        pclog("Loading BIOS %02X %02X %02X\n", rom[0xfff0], rom[0xfff1], rom[0xfff2]);
    biosmask = 0x3fff;
    return must_exist("pc2086/40186.ic171");
}

bool rom_pc3086()
{
    biosmask = 0x3fff;
    return load_file("pc3086/fc00.bin", rom, 0x4000) && must_exist("pc3086/c000.bin");
}

bool rom_amixt()
{
    return W8("amixt/ami_8088_bios_31jan89.bin");
}

bool rom_ltxt()
{
    return W8("ltxt/27c64.bin") && mem_load_basic("ltxt");
}

bool rom_lxt3()
{
    return W8("lxt3/27c64d.bin") && mem_load_basic("lxt3");
}

bool rom_dtk386()
{
    return W64("dtk386/3cto001.bin");
}

bool rom_pxxt()
{
    return W8("pxxt/000p001.bin");
}

bool rom_jukopc()
{
    return W8("jukopc/000o001.bin");
}

bool rom_tandy1000hx()
{
    return W128("tandy1000hx/v020000.u12");
}

bool rom_tandy1000sl2()
{
    // Offset 18000h applies to both files: rom byte 0 is byte 18000h of the first file and rom
    // byte 1 is byte 18000h of the second.
    return P64("tandy1000sl2/8079047.hu1", "tandy1000sl2/8079048.hu2", 0x18000);
}

bool rom_ibmat()
{
    return P64("ibmat/62x0820.u27", "ibmat/62x0821.u47");
}

bool rom_cmdpc30()
{
    return P32("cmdpc30/commodore pc 30 iii even.bin", "cmdpc30/commodore pc 30 iii odd.bin");
}

bool rom_ami286()
{
    return W64("ami286/amic206.bin");
}

bool rom_tg286m()
{
    return W64("tg286m/ami.bin");
}

bool rom_award286()
{
    return W64("award286/award.bin");
}

bool rom_gdc212m()
{
    return W64("gdc212m/gdc212m_72h.bin");
}

bool rom_grid1520()
{
    return W32("grid1520/grid1520_891025.bin");
}

bool rom_gw286ct()
{
    return W64("gw286ct/2ctc001.bin");
}

bool rom_spc4200p()
{
    return W64("spc4200p/u8.01");
}

bool rom_spc4216p()
{
    // W64 fails only when the file does not open, so a short phoenix.bin is still taken and the
    // pair below is not tried.
    if (W64("spc4216p/phoenix.bin"))
        return true;
    return P64("spc4216p/7101.u8", "spc4216p/ac64.u10");
}

bool rom_spc4620p()
{
    return must_exist("spc4620p/svb6120a_font.rom") &&
           P64("spc4620p/31005h.u8", "spc4620p/31005h.u10", 0x8000);
}

bool rom_dells200()
{
    return P64("dells200/dell0.bin", "dells200/dell1.bin");
}

bool rom_acer386()
{
    if (!W64("acer386/acer386.bin"))
        return false;
    // Two bytes of the loaded image are replaced, so rom differs from the file here. This has to
    // follow W64, which would overwrite them.
    rom[0xb0] = 0x5f;
    rom[0x40d4] = 0x51;
    return must_exist("acer386/oti067.bin");
}

bool rom_kmxc02()
{
    return W64("kmxc02/3ctm005.bin");
}

bool rom_megapc()
{
    return P64("megapc/41651-bios lo.u18", "megapc/211253-bios hi.u19", 0x8000);
}

bool rom_ama932j()
{
    return W64("ama932j/ami.bin") && must_exist("ama932j/oti067.bin");
}

bool rom_ami386()
{
    return W64("ami386/ami386.bin");
}

bool rom_spc6000a()
{
    return P32H("spc6000a/3c80.u27", "spc6000a/9f80.u26");
}

bool rom_spc6033p()
{
    return must_exist("spc6033p/svb6120a_font.rom") &&
           load_file("spc6033p/phoenix.bin", rom, 0x10000, 0x10000);
}

bool rom_ami486()
{
    return W64("ami486/ami486.bin");
}

bool rom_win486()
{
    return W64("win486/ali1429g.amw");
}

bool rom_sis496()
{
    if (!W128("sis496/sis496-1.awa"))
        return false;
    if (!rom_surveying && !sizing_only)
        pclog("Load SIS496 %x %x\n", rom[0x1fff0], rom[0xfff0]);
    return true;
}

bool rom_p55va()
{
    return W128("p55va/va021297.bin");
}

bool rom_p55tvp4()
{
    return W128("p55tvp4/tv5i0204.awd");
}

bool rom_430vx()
{
    return W128("430vx/55xwuq0e.bin");
}

bool rom_endeavor()
{
    return intel_bio("endeavor/1006cb0_.bio", "endeavor/1006cb0_.bi1", 0xd000);
}

bool rom_revenge()
{
    return intel_bio("revenge/1009af2_.bio", "revenge/1009af2_.bi1", 0xc000);
}

bool rom_ibmps1es()
{
    biosmask = 0x1ffff;
    return load_file("ibmps1es/f80000.bin", rom, 0x20000, 0x60000);
}

bool rom_deskpro386()
{
    return P32("deskpro386/109592-005.u11.bin", "deskpro386/109591-005.u13.bin");
}

bool rom_ibmps1_2121()
{
    biosmask = 0x1ffff;
    return load_file("ibmps1_2121/fc0000.bin", rom, 0x20000, 0x20000);
}

bool rom_ami386dx()
{
    return W64("ami386dx/opt495sx.ami");
}

bool rom_mr386dx()
{
    return W64("mr386dx/opt495sx.mr");
}

bool rom_p55t2p4()
{
    return W128("p55t2p4/0207_j2.bin");
}

bool rom_ibmps2_m30_286()
{
    return W128("ibmps2_m30_286/33f5381a.bin");
}

bool rom_ibmps2_m50()
{
    // Four 32 KB files: the first pair interleaves into 0-FFFFh and the second into 10000h-1FFFFh.
    // P128 does not fit, as it takes one pair of 64 KB files.
    biosmask = 0x1ffff;
    return load_pair("i8550021/90x7423.zm14", "i8550021/90x7426.zm16", rom, 0x8000) &&
           load_pair("i8550021/90x7420.zm13", "i8550021/90x7429.zm18", rom + 0x10000, 0x8000);
}

bool rom_ibmps2_m55sx()
{
    return P128("i8555081/33f8146.zm41", "i8555081/33f8145.zm40");
}

bool rom_ibmps2_m80()
{
    return P128("i8580111/15f6637.bin", "i8580111/15f6639.bin");
}

bool rom_ataripc3()
{
    return W32("ataripc3/AWARD_ATARI_PC_BIOS_3.08.BIN");
}

bool rom_ibmxt286()
{
    return P64("ibmxt286/BIOS_5162_21APR86_U34_78X7460_27256.BIN",
               "ibmxt286/BIOS_5162_21APR86_U35_78X7461_27256.BIN");
}

bool rom_epson_pcax()
{
    return P32("epson_pcax/EVAX", "epson_pcax/ODAX");
}

bool rom_epson_pcax2e()
{
    return P64("epson_pcax2e/EVAXE", "epson_pcax2e/ODAXE");
}

bool rom_epson_pcax3()
{
    return P64("epson_pcax3/EVAX3", "epson_pcax3/ODAX3");
}

bool rom_t3100e()
{
    font("t3100e/t3100e_font.bin", 5);
    return W64("t3100e/t3100e.rom");
}

bool rom_t1000()
{
    return toshiba("t1000/t1000font.rom", "t1000/t1000.rom");
}

bool rom_t1200()
{
    return toshiba("t1200/t1000font.rom", "t1200/t1200_019e.ic15.bin");
}

bool rom_pb_l300sx()
{
    return W64("pb_l300sx/pb_l300sx.bin");
}

bool rom_ncr_pc4i()
{
    biosmask = 0x3fff;
    return load_file("ncr_pc4i/NCR_PC4i_BIOSROM_1985.BIN", rom, 0x4000);
}

bool rom_to16_pc()
{
    return W32("to16_pc/TO16_103.bin");
}

bool rom_compaq_pii()
{
    return P32("compaq_pii/109740-001.rom", "compaq_pii/109739-001.rom");
}

bool rom_elx_pc425x()
{
    // The second 64 KB of the combined file is tried first. The separate video and system BIOS
    // files are needed only if that file does not open.
    if (load_file("elx_pc425x/elx_pc425x.bin", rom, 0x10000, 0x10000))
        return true;
    return must_exist("elx_pc425x/elx_pc425x_vbios.bin") && W64("elx_pc425x/elx_pc425x_bios.bin");
}

bool rom_pb570()
{
    return must_exist("pb570/gd5430.bin") && intel_bio_split("pb570/1007by0r.bio", "pb570/1007by0r.bi1");
}

bool rom_zappa()
{
    return intel_bio("zappa/1006bs0_.bio", "zappa/1006bs0_.bi1", 0xd000);
}

bool rom_pb520r()
{
    return must_exist("pb520r/gd5434.bin") &&
           intel_bio_split("pb520r/1009bc0r.bio", "pb520r/1009bc0r.bi1");
}

bool rom_compaq_pip()
{
    return W8("compaq_pip/Compaq Portable Plus 100666-001 Rev C.bin");
}

bool rom_xi8088()
{
    if (xi8088_bios_128kb()) {
        // The halves of the file change places: the first goes to 10000h and the second to 0, so
        // file offset FFF0h ends up at 1FFF0h, near the top of the 128 KB span. In the 64 KB case
        // the first half goes to 0 instead.
        biosmask = 0x1ffff;
        return load_file("xi8088/bios-xi8088.bin", rom + 0x10000, 0x10000) &&
               load_file("xi8088/bios-xi8088.bin", rom, 0x10000, 0x10000);
    }
    return W64("xi8088/bios-xi8088.bin");
}

bool rom_ibmps2_m70_type3()
{
    return P128("ibmps2_m70_type3/70-a_even.bin", "ibmps2_m70_type3/70-a_odd.bin");
}

bool rom_ibmps2_m70_type4()
{
    return P128("ibmps2_m70_type4/70-b_even.bin", "ibmps2_m70_type4/70-b_odd.bin");
}

bool rom_tulip_tc7()
{
    return P32("tulip_tc7/tc7be.bin", "tulip_tc7/tc7bo.bin");
}

bool rom_zdsupers()
{
    biosmask = 0x7fff;
    return load_file("zdsupers/z184m v3.1d.10d", rom, 0x8000);
}

bool rom_pb410a()
{
    return W128("pb410a/PB410A.080337.4ABF.U25.bin");
}

bool rom_ppc512()
{
    if (!P16("ppc512/40107.v2", "ppc512/40108.v2"))
        return false;
    font("ppc512/40109.bin", 1);
    return true;
}

bool rom_bull_micral_45()
{
    return P64("bull_micral_45/even.fil", "bull_micral_45/odd.fil");
}

bool rom_fic_va503p()
{
    return W128("fic_va503p/je4333.bin");
}

bool rom_cbm_sl386sx25()
{
    return W64("cbm_sl386sx25/f000.rom");
}

bool rom_ibmps1_2133()
{
    return W128("ibmps1_2133/PS1_2133_52G2974_ROM.bin");
}

bool rom_ecs_386_32()
{
    return P64("ecs386_32/386_32_even.bin", "ecs386_32/386_32_odd.bin");
}

bool rom_ledge_modelm()
{
    biosmask = 0x3fff;
    return load_file("leadingedge_modelm/Leading Edge - Model M - BIOS ROM - Version 4.71.bin", rom,
                     0x4000);
}

bool rom_super286tr()
{
    return W64("super286tr/award.bin");
}

bool rom_infowaym()
{
    return intel_bio("infowaym/1006bs0_.bio", "infowaym/1006bs0_.bi1", 0xd000);
}

bool rom_deskpro()
{
    // With mask 1FFFh the 8 KB image sits at offset 0, unlike W8, which puts the same size at
    // E000h under mask FFFFh.
    biosmask = 0x1fff;
    return load_file("deskpro/Compaq - BIOS - Revision J - 106265-002.bin", rom, 0x2000);
}

bool rom_vs440fx()
{
    // The set spans 40000h bytes, but loadbios_files fills only the first 20000h with FFh, so the
    // upper half is filled here before the reads.
    biosmask = 0x3ffff;
    // 2A000h-2BFFFh lies between the .BI3 and .RCV data and is not in any file.
    memset(rom + 0x20000, 0xff, 0x20000);
    return load_file("vs440fx/1018CS1_.BIO", rom + 0x10000, 0x10000, 128) &&
           load_file("vs440fx/1018CS1_.BI1", rom, 0x10000, 128) &&
           load_file("vs440fx/1018CS1_.BI2", rom + 0x30000, 0x10000, 128) &&
           load_file("vs440fx/1018CS1_.BI3", rom + 0x20000, 0xa000, 128) &&
           load_file("vs440fx/1018CS1_.RCV", rom + 0x2c000, 0x4000, 128);
}

bool rom_ga686bx()
{
    biosmask = 0x3ffff;
    return load_file("ga686bx/6BX.F2a", rom, 0x40000);
}

bool rom_pc5086()
{
    return W64("pc5086/sys_rom.bin");
}

namespace {

// The loader of the first machine record of a ROM set; false for a set no machine uses.
bool load_machine_set(int set)
{
    // The first record with this set decides: later records that share it are not tried, even if
    // its loader fails or is null.
    for (const model_t *m : model_table)
        if (m->romset == set)
            return m->rom && m->rom();
    return false;
}

} // namespace

int mem_load_basic(const char *dir)
{
    char name[64];
    snprintf(name, sizeof(name), "%s/ibm-basic-1.10.rom", dir);
    if (load_file(name, rom + 0x6000, 0x8000))
        return 1;
    snprintf(name, sizeof(name), "%s/basicc11.f6", dir);
    if (!load_file(name, rom + 0x6000, 0x2000))
        return 1;
    static const char *const parts[3] = {"f8", "fa", "fc"};
    for (int i = 0; i < 3; i++) {
        snprintf(name, sizeof(name), "%s/basicc11.%s", dir, parts[i]);
        if (!load_file(name, rom + 0x8000 + i * 0x2000, 0x2000))
            return 0;
    }
    return 1;
}

int loadbios_files(int set)
{
    bios_short_file[0] = 0;
    loadfont("mda.rom", 0);
    loadfont("wy700.rom", 3);
    loadfont("8x12.bin", 4);
    loadfont("im1024font.bin", 8);

    // The defaults must come before the loader, which changes only what differs. W64 sets no mask
    // itself and would otherwise run with the one left by the previous set, and gaps around small
    // images rely on the FFh fill.
    biosmask = 0xffff;
    memset(romext, 0x63, 0x4000);
    memset(rom, 0xff, 0x20000);
    if (!rom_surveying)
        pclog("Starting with romset %i\n", set);
    if (!load_machine_set(set)) {
        if (!rom_surveying)
            pclog("Failed to load ROM!\n");
        return 0;
    }
    return 1;
}

// Gets the size from the mask that the set's loader leaves behind, so the files need not exist. It
// is the address span, not the bytes read: rom_genxt has an 8 KB BIOS but keeps mask FFFFh and
// gives 10000h, while rom_deskpro gives 2000h. A set without a loader gives 0.
uint32_t bios_image_size(int set)
{
    const uint32_t saved = biosmask;
    // Some loaders write to rom directly, such as rom_acer386 and rom_vs440fx, so the current
    // contents are kept aside and copied back at the end.
    std::vector<uint8_t> keep(rom, rom + ROM_BUFFER_SIZE);
    biosmask = 0xffff;
    sizing_only = true;
    const bool known = load_machine_set(set);
    // If this stayed set, the next real load would report success without reading a file.
    sizing_only = false;
    const uint32_t size = known ? biosmask + 1 : 0;
    memcpy(rom, keep.data(), keep.size());
    biosmask = saved;
    return size;
}

// Works on the global romset. When the board check fails it returns before loadbios_files, so rom,
// biosmask and bios_short_file keep their earlier contents.
int loadbios()
{
    if (!model_romset_has_board(romset)) {
        // Machines whose chipsets are not built yet are not offered: their set reads absent.
        if (!rom_surveying)
            pclog("ROM set %i: the board of its machine is not available\n", romset);
        return 0;
    }
    return loadbios_files(romset);
}
