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
    std::vector<uint8_t> e(size_each, 0xff), o(size_each, 0xff);
    if (!load_file(even, e.data(), size_each, offset) || !load_file(odd, o.data(), size_each, offset))
        return false;
    for (size_t i = 0; i < size_each; i++) {
        dest[i * 2] = e[i];
        dest[i * 2 + 1] = o[i];
    }
    return true;
}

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
bool W16(const char *f) { return load_file(f, rom + 0xc000, 0x4000); }
bool W32(const char *f) { return load_file(f, rom + 0x8000, 0x8000); }
bool W64(const char *f) { return load_file(f, rom, 0x10000); }
bool W128(const char *f)
{
    biosmask = 0x1ffff;
    return load_file(f, rom, 0x20000);
}
bool P16(const char *e, const char *o) { return load_pair(e, o, rom + 0xc000, 0x2000); }
bool P32(const char *e, const char *o)
{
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

bool load_set(int set)
{
    switch (set) {
    case 0:
        return W8("ibmpc/pc102782.bin") && mem_load_basic("ibmpc");
    case 1:
        if (W64("ibmxt/xt.rom"))
            return true;
        return load_file("ibmxt/5000027.u19", rom, 0x8000) &&
               load_file("ibmxt/1501512.u18", rom + 0x8000, 0x8000);
    case 2: return W64("ibmpcjr/bios.rom");
    case 3: return W8("genxt/pcxt.rom") && mem_load_basic("genxt");
    case 4: return W32("cbm_pc10/cbm-pc10c-bios-v4.41-318085-08.bin");
    case 5: return W16("super16t/hyundai-super-16t-system-bios-hea-v1.12ta.bin");
    case 6: return W16("super16te/hyundai-super-16te-system-bios-v2.00id.bin");
    case 7: return W8("dtk/dtk_erso_2.42_2764.bin");
    case 8: return W32("europc/50145");
    case 9:
        return P16("olivetti_m24/olivetti_m24_version_1.43_low.bin",
                   "olivetti_m24/olivetti_m24_version_1.43_high.bin");
    case 10: return W64("tandy/tandy1t1.020");
    case 11:
        if (!P16("pc1512/40043.v1", "pc1512/40044.v1"))
            return false;
        font("pc1512/40078.ic127", 2);
        return true;
    case 12:
        if (!P16("pc200/pc20v2.1", "pc200/pc20v2.0"))
            return false;
        font("pc200/40109.bin", 1);
        return true;
    case 13: return P16("pc1640/40044.v3", "pc1640/40043.v3") && must_exist("pc1640/40100");
    case 14:
        if (!load_pair("pc2086/40179.ic129", "pc2086/40180.ic132", rom, 0x2000))
            return false;
        if (!rom_surveying && !sizing_only)
            pclog("Loading BIOS %02X %02X %02X\n", rom[0xfff0], rom[0xfff1], rom[0xfff2]);
        biosmask = 0x3fff;
        return must_exist("pc2086/40186.ic171");
    case 15:
        biosmask = 0x3fff;
        return load_file("pc3086/fc00.bin", rom, 0x4000) && must_exist("pc3086/c000.bin");
    case 16: return W8("amixt/ami_8088_bios_31jan89.bin");
    case 17: return W8("ltxt/27c64.bin") && mem_load_basic("ltxt");
    case 18: return W8("lxt3/27c64d.bin") && mem_load_basic("lxt3");
    case 19: return P64("px386/3iip001l.bin", "px386/3iip001h.bin");
    case 20: return W64("dtk386/3cto001.bin");
    case 21: return W8("pxxt/000p001.bin");
    case 22: return W8("jukopc/000o001.bin");
    case 23: return W128("tandy1000hx/v020000.u12");
    case 24: return P64("tandy1000sl2/8079047.hu1", "tandy1000sl2/8079048.hu2", 0x18000);
    case 25:
    case 38: return P64("ibmat/62x0820.u27", "ibmat/62x0821.u47");
    case 26:
        return P32("cmdpc30/commodore pc 30 iii even.bin", "cmdpc30/commodore pc 30 iii odd.bin");
    case 27: return W64("ami286/amic206.bin");
    case 28: return W64("tg286m/ami.bin");
    case 29: return W64("award286/award.bin");
    case 30: return W64("gdc212m/gdc212m_72h.bin");
    case 31: return W32("grid1520/grid1520_891025.bin");
    case 32: return W64("gw286ct/2ctc001.bin");
    case 33: return W64("spc4200p/u8.01");
    case 34:
        if (W64("spc4216p/phoenix.bin"))
            return true;
        return P64("spc4216p/7101.u8", "spc4216p/ac64.u10");
    case 35:
        return must_exist("spc4620p/svb6120a_font.rom") &&
               P64("spc4620p/31005h.u8", "spc4620p/31005h.u10", 0x8000);
    case 36: return P64("dells200/dell0.bin", "dells200/dell1.bin");
    case 39:
        if (!W64("acer386/acer386.bin"))
            return false;
        rom[0xb0] = 0x5f;
        rom[0x40d4] = 0x51;
        return must_exist("acer386/oti067.bin");
    case 40: return W64("kmxc02/3ctm005.bin");
    case 41: return P64("megapc/41651-bios lo.u18", "megapc/211253-bios hi.u19", 0x8000);
    case 42: return W64("ama932j/ami.bin") && must_exist("ama932j/oti067.bin");
    case 43: return W64("ami386/ami386.bin");
    case 44: return P32H("spc6000a/3c80.u27", "spc6000a/9f80.u26");
    case 45:
        return must_exist("spc6033p/svb6120a_font.rom") &&
               load_file("spc6033p/phoenix.bin", rom, 0x10000, 0x10000);
    case 46: return W64("ami486/ami486.bin");
    case 47: return W64("win486/ali1429g.amw");
    case 48: return W128("hot-433/hot-433.ami");
    case 49:
        if (!W128("sis496/sis496-1.awa"))
            return false;
        if (!rom_surveying && !sizing_only)
            pclog("Load SIS496 %x %x\n", rom[0x1fff0], rom[0xfff0]);
        return true;
    case 50: return W128("p55va/va021297.bin");
    case 51: return W128("p55tvp4/tv5i0204.awd");
    case 52: return W128("430vx/55xwuq0e.bin");
    case 53: return intel_bio("endeavor/1006cb0_.bio", "endeavor/1006cb0_.bi1", 0xd000);
    case 54: return intel_bio("revenge/1009af2_.bio", "revenge/1009af2_.bi1", 0xc000);
    case 55:
        biosmask = 0x1ffff;
        return load_file("ibmps1es/f80000.bin", rom, 0x20000, 0x60000);
    case 56: return P32("deskpro386/109592-005.u11.bin", "deskpro386/109591-005.u13.bin");
    case 57:
        biosmask = 0x1ffff;
        return load_file("ibmps1_2121/fc0000.bin", rom, 0x20000, 0x20000);
    case 58: return W64("ami386dx/opt495sx.ami");
    case 59: return W64("mr386dx/opt495sx.mr");
    case 60: return W128("p55t2p4/0207_j2.bin");
    case 61: return W128("ibmps2_m30_286/33f5381a.bin");
    case 62:
        biosmask = 0x1ffff;
        return load_pair("i8550021/90x7423.zm14", "i8550021/90x7426.zm16", rom, 0x8000) &&
               load_pair("i8550021/90x7420.zm13", "i8550021/90x7429.zm18", rom + 0x10000, 0x8000);
    case 63: return P128("i8555081/33f8146.zm41", "i8555081/33f8145.zm40");
    case 64: return P128("i8580111/15f6637.bin", "i8580111/15f6639.bin");
    case 65: return W32("ataripc3/AWARD_ATARI_PC_BIOS_3.08.BIN");
    case 66:
        return P64("ibmxt286/BIOS_5162_21APR86_U34_78X7460_27256.BIN",
                   "ibmxt286/BIOS_5162_21APR86_U35_78X7461_27256.BIN");
    case 67: return P32("epson_pcax/EVAX", "epson_pcax/ODAX");
    case 68: return P64("epson_pcax2e/EVAXE", "epson_pcax2e/ODAXE");
    case 69: return P64("epson_pcax3/EVAX3", "epson_pcax3/ODAX3");
    case 70:
        font("t3100e/t3100e_font.bin", 5);
        return W64("t3100e/t3100e.rom");
    case 71:
    case 72:
        font(set == 71 ? "t1000/t1000font.rom" : "t1200/t1000font.rom", 2);
        if (!load_file(set == 71 ? "t1000/t1000.rom" : "t1200/t1200_019e.ic15.bin", rom, 0x8000))
            return false;
        memcpy(rom + 0x8000, rom, 0x8000);
        biosmask = 0x7fff;
        return true;
    case 73: return W64("pb_l300sx/pb_l300sx.bin");
    case 74:
        biosmask = 0x3fff;
        return load_file("ncr_pc4i/NCR_PC4i_BIOSROM_1985.BIN", rom, 0x4000);
    case 75: return W32("to16_pc/TO16_103.bin");
    case 76: return P32("compaq_pii/109740-001.rom", "compaq_pii/109739-001.rom");
    case 77:
        if (load_file("elx_pc425x/elx_pc425x.bin", rom, 0x10000, 0x10000))
            return true;
        return must_exist("elx_pc425x/elx_pc425x_vbios.bin") && W64("elx_pc425x/elx_pc425x_bios.bin");
    case 78: return must_exist("pb570/gd5430.bin") && intel_bio_split("pb570/1007by0r.bio", "pb570/1007by0r.bi1");
    case 79: return intel_bio("zappa/1006bs0_.bio", "zappa/1006bs0_.bi1", 0xd000);
    case 80:
        return must_exist("pb520r/gd5434.bin") &&
               intel_bio_split("pb520r/1009bc0r.bio", "pb520r/1009bc0r.bi1");
    case 81: return W8("compaq_pip/Compaq Portable Plus 100666-001 Rev C.bin");
    case 82:
        if (xi8088_bios_128kb()) {
            biosmask = 0x1ffff;
            return load_file("xi8088/bios-xi8088.bin", rom + 0x10000, 0x10000) &&
                   load_file("xi8088/bios-xi8088.bin", rom, 0x10000, 0x10000);
        }
        return W64("xi8088/bios-xi8088.bin");
    case 83: return P128("ibmps2_m70_type3/70-a_even.bin", "ibmps2_m70_type3/70-a_odd.bin");
    case 84: return P128("ibmps2_m70_type4/70-b_even.bin", "ibmps2_m70_type4/70-b_odd.bin");
    case 85: return P32("tulip_tc7/tc7be.bin", "tulip_tc7/tc7bo.bin");
    case 86:
        biosmask = 0x7fff;
        return load_file("zdsupers/z184m v3.1d.10d", rom, 0x8000);
    case 87: return W128("pb410a/PB410A.080337.4ABF.U25.bin");
    case 88:
        if (!P16("ppc512/40107.v2", "ppc512/40108.v2"))
            return false;
        font("ppc512/40109.bin", 1);
        return true;
    case 89: return P64("bull_micral_45/even.fil", "bull_micral_45/odd.fil");
    case 90: return W128("fic_va503p/je4333.bin");
    case 91: return W64("cbm_sl386sx25/f000.rom");
    case 92: return W128("ibmps1_2133/PS1_2133_52G2974_ROM.bin");
    case 93: return P64("ecs386_32/386_32_even.bin", "ecs386_32/386_32_odd.bin");
    case 94:
        biosmask = 0x3fff;
        return load_file("leadingedge_modelm/Leading Edge - Model M - BIOS ROM - Version 4.71.bin", rom,
                         0x4000);
    case 95: return W64("super286tr/award.bin");
    case 96: return intel_bio("infowaym/1006bs0_.bio", "infowaym/1006bs0_.bi1", 0xd000);
    case 97:
        biosmask = 0x1fff;
        return load_file("deskpro/Compaq - BIOS - Revision J - 106265-002.bin", rom, 0x2000);
    case 98:
        biosmask = 0x3ffff;
        // 2A000h-2BFFFh lies between the .BI3 and .RCV data and is not in any file.
        memset(rom + 0x20000, 0xff, 0x20000);
        return load_file("vs440fx/1018CS1_.BIO", rom + 0x10000, 0x10000, 128) &&
               load_file("vs440fx/1018CS1_.BI1", rom, 0x10000, 128) &&
               load_file("vs440fx/1018CS1_.BI2", rom + 0x30000, 0x10000, 128) &&
               load_file("vs440fx/1018CS1_.BI3", rom + 0x20000, 0xa000, 128) &&
               load_file("vs440fx/1018CS1_.RCV", rom + 0x2c000, 0x4000, 128);
    case 99:
        biosmask = 0x3ffff;
        return load_file("ga686bx/6BX.F2a", rom, 0x40000);
    case 100: return W64("pc5086/sys_rom.bin");
    default:
        return false; // set 37 and every number above 100
    }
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

    biosmask = 0xffff;
    memset(romext, 0x63, 0x4000);
    memset(rom, 0xff, 0x20000);
    if (!rom_surveying)
        pclog("Starting with romset %i\n", set);
    if (!load_set(set)) {
        if (!rom_surveying)
            pclog("Failed to load ROM!\n");
        return 0;
    }
    return 1;
}

uint32_t bios_image_size(int set)
{
    const uint32_t saved = biosmask;
    std::vector<uint8_t> keep(rom, rom + ROM_BUFFER_SIZE);
    biosmask = 0xffff;
    sizing_only = true;
    const bool known = load_set(set);
    sizing_only = false;
    const uint32_t size = known ? biosmask + 1 : 0;
    memcpy(rom, keep.data(), keep.size());
    biosmask = saved;
    return size;
}

int loadbios()
{
    if (romset >= 0 && romset <= 100 && !model_romset_has_board(romset)) {
        // Machines whose chipsets are not built yet are not offered: their set reads absent.
        if (!rom_surveying)
            pclog("ROM set %i: the board of its machine is not available\n", romset);
        return 0;
    }
    return loadbios_files(romset);
}
