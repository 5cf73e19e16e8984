// CPUID, model-specific registers and the Cyrix configuration registers.
#include "cpu/x86_msr.h"

#include <cstring>

#include "core/timer.h"
#include "cpu/x86_regs.h"
#include "cpu/x86_smm.h"

namespace {

// Answers CPUID and the model-specific register instructions by CPU class, and serves an index and
// data port pair for the Cyrix registers. The instruction functions take the leaf or register
// number from the guest's EAX or ECX and leave their answer in the guest registers. The parts meet
// in shared state: writes to register 0x107 or to ccr4 change CPUID, and the former also
// cpu_features, which later CPUID answers draw on. Without a selected CPU the class is -1, which
// the branches rely on to stay away from cpu_s.
int cpu_class() { return cpu_s ? cpu_s->cpu_type : -1; }

// A 12-byte vendor string into EBX, EDX, ECX.
void vendor(const char *s)
{
    uint32_t w[3];
    // Exactly 12 bytes are copied, with no terminator. On a little-endian host "GenuineIntel" puts
    // "Genu" in EBX, "ineI" in EDX and "ntel" in ECX.
    memcpy(w, s, 12);
    EBX = w[0];
    EDX = w[1];
    ECX = w[2];
}

// A name string of up to 16 bytes of a leaf into EAX, EBX, ECX, EDX (zero padded).
void name16(const char *s)
{
    char buf[16] = {};
    const size_t n = strnlen(s, 16);
    memcpy(buf, s, n);
    uint32_t w[4];
    memcpy(w, buf, 16);
    EAX = w[0];
    EBX = w[1];
    ECX = w[2];
    EDX = w[3];
}

void zeros() { EAX = EBX = ECX = EDX = 0; }

// Built from live settings, so a write to register 0x107 shows in the next CPUID. With CX8 enabled
// and bit 9 of fcr set the word is 0x31 + 0x100 + 0x800000 = 0x800131.
uint32_t winchip_word()
{
    uint32_t w = 0x31;
    if (cpu_features & CPU_FEATURE_CX8)
        w |= 0x100;
    if (msr.fcr & (1u << 9))
        w |= 0x800000;
    return w;
}

void winchip_vendor()
{
    if (msr.fcr2 & (1u << 14)) {
        EBX = (uint32_t)(msr.fcr3 >> 32);
        EDX = (uint32_t)(msr.fcr2 >> 32);
        ECX = (uint32_t)msr.fcr3;
    } else {
        vendor("CentaurHauls");
    }
}

// The simple classes: leaf 0 answer EAX 1 (or 2 for P6), leaf 1 EDX word.
struct simple_t {
    int type;
    const char *vendor;
    // Reported by leaf 0 only. Whether leaf 2 is answered depends on leaf2_edx, so a row with 2
    // here needs a nonzero word there.
    uint32_t max_leaf;
    uint32_t edx;
    uint32_t leaf2_edx; // 0: no leaf 2
};
constexpr simple_t simple[] = {
    {CPU_Am486SX, "AuthenticAMD", 1, 0, 0},        {CPU_Am486DX, "AuthenticAMD", 1, 0x1, 0},
    {CPU_iDX4, "GenuineIntel", 1, 0x3, 0},         {CPU_PENTIUM, "GenuineIntel", 1, 0x13B, 0},
    {CPU_PENTIUM_MMX, "GenuineIntel", 1, 0x80013B, 0}, {CPU_Cx6x86, "CyrixInstead", 1, 0x1, 0},
    {CPU_Cx6x86MX, "CyrixInstead", 1, 0x808131, 0}, {CPU_Cx6x86L, "CyrixInstead", 1, 0x101, 0},
    {CPU_K6, "AuthenticAMD", 1, 0x80013B, 0},       {CPU_K6_2, "AuthenticAMD", 1, 0x80013B, 0},
    {CPU_K6_3, "AuthenticAMD", 1, 0x80013B, 0},     {CPU_K6_2P, "AuthenticAMD", 1, 0x80013B, 0},
    {CPU_K6_3P, "AuthenticAMD", 1, 0x80013B, 0},    {CPU_PENTIUM_PRO, "GenuineIntel", 2, 0x893B, 0x06040A42},
    {CPU_PENTIUM_2, "GenuineIntel", 2, 0x80893B, 0x08040C43}, {CPU_CELERON, "GenuineIntel", 2, 0x80893B, 0x08040C40},
    {CPU_CELERON_A, "GenuineIntel", 2, 0x80893B, 0x08040C41},
};

// Extended leaves of the K6 family.
void k6_extended(int type, uint32_t leaf)
{
    const uint32_t max = type == CPU_K6 || type == CPU_K6_2 ? 0x80000005 : (type == CPU_K6_3 ? 0x80000006 : 0x80000007);
    if (leaf > max) {
        zeros();
        return;
    }
    switch (leaf) {
    case 0x80000000: EAX = max; break;
    case 0x80000001:
        EAX = CPUID + 0x100;
        EDX = type == CPU_K6 ? 0x80013B : 0x8080013B;
        break;
    case 0x80000002: case 0x80000003: case 0x80000004: {
        const char *name = type == CPU_K6     ? "AMD-K6tm w/ multimedia extensions"
                           : type == CPU_K6_2 ? "AMD-K6(tm) 3D processor"
                           : type == CPU_K6_3 ? "AMD-K6(tm) 3D+ Processor"
                                              : "AMD-K6(tm)-III Processor";
        // Each leaf carries 16 characters of the name. The 33-character K6 name leaves one for
        // leaf 0x80000004, while a 23-character name ends before offset 32; the length test keeps
        // the pointer inside the string.
        const size_t off = (leaf - 0x80000002) * 16;
        name16(strlen(name) > off ? name + off : "");
        break;
    }
    case 0x80000005:
        EBX = 0x02800140;
        ECX = 0x20020220;
        EDX = 0x20020220;
        break;
    case 0x80000006:
        EAX = EBX = EDX = 0;
        ECX = type == CPU_K6_2P ? 0x00804220 : 0x01004220;
        break;
    case 0x80000007:
        EDX = 7;
        break;
    default: zeros(); break;
    }
}

} // namespace

void cpu_CPUID()
{
    const int type = cpu_class();
    const uint32_t leaf = EAX;
    if (leaf >= 0x80000000) {
        if (type >= CPU_K6 && type <= CPU_K6_3P) {
            k6_extended(type, leaf);
        } else if (type == CPU_WINCHIP2) {
            switch (leaf) {
            case 0x80000000: EAX = 0x80000005; break;
            case 0x80000001:
                EAX = 0x580;
                EDX = winchip_word() | ((cpu_features & CPU_FEATURE_3DNOW) ? 0x80000000 : 0);
                break;
            case 0x80000002: name16("IDT WinChip 2-3D"); break;
            case 0x80000005:
                EBX = 0x08800880;
                ECX = 0x20040120;
                EDX = 0x20020120;
                break;
            default: zeros(); break;
            }
        } else if (type == CPU_CYRIX3S) {
            const uint32_t sig = cpu_s->cpuid;
            switch (leaf) {
            case 0x80000000: EAX = 0x80000006; break;
            case 0x80000001:
                EAX = cpu_s->reset_edx;
                EDX = winchip_word() | ((cpu_features & CPU_FEATURE_3DNOW) ? 0x80000000 : 0);
                break;
            case 0x80000002:
                EAX = 0x20414956;
                EBX = 0x756D6153;
                ECX = sig >= 0x670 ? 0x32206C65 : 0x004D6C65;
                EDX = 0;
                break;
            case 0x80000005:
                EBX = 0x08800880;
                ECX = 0x40040120;
                EDX = 0x40020120;
                break;
            case 0x80000006:
                EAX = EBX = EDX = 0;
                ECX = sig > 0x66F ? 0x40040120 : 0;
                break;
            default: zeros(); break;
            }
        } else {
            zeros();
        }
        return;
    }

    if (type == CPU_WINCHIP || type == CPU_WINCHIP2 || type == CPU_CYRIX3S) {
        switch (leaf) {
        case 0:
            EAX = 1;
            if (type == CPU_CYRIX3S)
                vendor("CentaurHauls");
            else
                winchip_vendor();
            break;
        case 1:
            EAX = type == CPU_WINCHIP ? 0x540 : (type == CPU_WINCHIP2 ? 0x580 : cpu_s->cpuid);
            EBX = ECX = 0;
            EDX = winchip_word();
            break;
        default: zeros(); break;
        }
        return;
    }
    // The matching row decides the whole answer, with zeros for leaves it does not cover. When no
    // row matches, the guest registers stay as they were.
    for (const simple_t &s : simple) {
        if (s.type != type)
            continue;
        if (leaf == 0) {
            EAX = s.max_leaf;
            vendor(s.vendor);
        } else if (leaf == 1) {
            EAX = CPUID;
            EBX = ECX = 0;
            EDX = s.edx;
        } else if (leaf == 2 && s.leaf2_edx) {
            EAX = 0x03020101;
            EBX = ECX = 0;
            EDX = s.leaf2_edx;
        } else {
            zeros();
        }
        return;
    }
    // Classes without CPUID never get here (the handler checks CPUID); answer nothing.
}

void cpu_RDMSR()
{
    const int type = cpu_class();
    const uint64_t t = tsc + tsc_read_offset;
    switch (type) {
    case CPU_WINCHIP: case CPU_WINCHIP2: case CPU_CYRIX3S:
        EAX = EDX = 0;
        switch (ECX) {
        case 0x02: EAX = msr.msr02; break;
        case 0x0E: EAX = msr.msr0e; break;
        case 0x10: EAX = (uint32_t)t; EDX = (uint32_t)(t >> 32); break;
        case 0x11: EAX = msr.msr11; break;
        case 0x107: EAX = msr.fcr; break;
        case 0x108: EAX = (uint32_t)msr.fcr2; EDX = (uint32_t)(msr.fcr2 >> 32); break;
        case 0x10A: EAX = (uint32_t)(cpu_multi & 3); break;
        default: break;
        }
        break;
    case CPU_PENTIUM: case CPU_PENTIUM_MMX: case CPU_K6: case CPU_K6_2: case CPU_K6_3: case CPU_K6_2P:
    case CPU_K6_3P:
        EAX = EDX = 0;
        if (ECX == 0x10) {
            EAX = (uint32_t)t;
            EDX = (uint32_t)(t >> 32);
        }
        break;
    case CPU_Cx6x86: case CPU_Cx6x86MX: case CPU_Cx6x86L:
        if (ECX == 0x10) {
            EAX = (uint32_t)t;
            EDX = (uint32_t)(t >> 32);
        }
        break;
    case CPU_PENTIUM_PRO: case CPU_PENTIUM_2: case CPU_CELERON: case CPU_CELERON_A:
        EAX = EDX = 0;
        switch (ECX) {
        case 0x10: EAX = (uint32_t)t; EDX = (uint32_t)(t >> 32); break;
        case 0x174: EAX = sysenter_cs; break;
        case 0x175: EAX = sysenter_esp; break;
        case 0x176: EAX = sysenter_eip; break;
        default: break;
        }
        break;
    default: break;
    }
}

void cpu_WRMSR()
{
    const int type = cpu_class();
    const uint64_t v = ((uint64_t)EDX << 32) | EAX;
    // Relies on the order of the CPU types: those below CPU_WINCHIP ignore the write, as does the
    // -1 of a missing cpu_s.
    if (type < CPU_WINCHIP)
        return;
    if (ECX == 0x10) {
        // Storing the difference leaves tsc itself undisturbed. Writing 200 while tsc is 1000
        // makes the offset -800 modulo 2^64, so at tsc 1500 cpu_RDMSR returns 700.
        tsc_read_offset = v - tsc;
        return;
    }
    if (type >= CPU_PENTIUM_PRO && type <= CPU_CELERON_A) {
        switch (ECX) {
        case 0x174: sysenter_cs = (uint16_t)EAX; break;
        case 0x175: sysenter_esp = EAX; break;
        case 0x176: sysenter_eip = EAX; break;
        default: break;
        }
        return;
    }
    if (type == CPU_WINCHIP || type == CPU_WINCHIP2 || type == CPU_CYRIX3S) {
        switch (ECX) {
        case 0x02: msr.msr02 = EAX & 2; break;
        case 0x0E: msr.msr0e = EAX & 0x228; break;
        case 0x11: msr.msr11 = EAX & 0x00FF00FF; break;
        case 0x108: msr.fcr2 = v; break;
        case 0x109: msr.fcr3 = v; break;
        case 0x107:
            // The feature bits follow at once: bit 9 for MMX, bit 1 for CX8 and, from CPU_WINCHIP2
            // up, bit 20 for 3DNOW. A clear bit turns its feature off again, so writing 0x202
            // leaves MMX and CX8 on and 3DNOW off.
            msr.fcr = EAX;
            cpu_features = (cpu_features & ~(uint32_t)CPU_FEATURE_MMX) | ((msr.fcr & (1u << 9)) ? (uint32_t)CPU_FEATURE_MMX : 0u);
            cpu_features = (cpu_features & ~(uint32_t)CPU_FEATURE_CX8) | ((msr.fcr & (1u << 1)) ? (uint32_t)CPU_FEATURE_CX8 : 0u);
            if (type >= CPU_WINCHIP2 && (msr.fcr & (1u << 20)))
                cpu_features |= CPU_FEATURE_3DNOW;
            else
                cpu_features &= ~(uint32_t)CPU_FEATURE_3DNOW;
            // Bit 29 hides the CPUID instruction by zeroing the value its handler checks; clearing
            // the bit restores the signature from cpu_s.
            CPUID = (msr.fcr & (1u << 29)) ? 0 : cpu_s->cpuid;
            break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------------------
// Cyrix configuration registers

namespace {

// Bit 0 of ccr3 protects parts of ccr1 and ccr3 and the region registers 0xCD to 0xCF, except
// while the CPU is in SMM.
bool ccr_locked() { return (ccr3 & 1) && !(cpu_cur_status & CPU_STATUS_SMM); }
// Registers 0xE8 to 0xEA respond only while the high nibble of ccr3 is exactly 1; 0x30 keeps them
// closed.
bool ccr_mapen() { return (ccr3 >> 4) == 1; }

} // namespace

uint8_t cyrix_read(uint16_t port, void *)
{
    if (!(port & 1))
        return 0xFF;
    switch (cyrix_addr) {
    case 0xC0: return ccr0;
    case 0xC1: return ccr1;
    case 0xC2: return ccr2;
    case 0xC3: return ccr3;
    case 0xE8: return ccr_mapen() ? ccr4 : 0xFF;
    case 0xE9: return ccr_mapen() ? ccr5 : 0xFF;
    case 0xEA: return ccr_mapen() ? ccr6 : 0xFF;
    case 0xFE: return cpu_s ? (uint8_t)cpu_s->cyrix_dir : 0xFF;
    case 0xFF: return cpu_s ? (uint8_t)(cpu_s->cyrix_dir >> 8) : 0xFF;
    default: return 0xFF;
    }
}

void cyrix_write(uint16_t port, uint8_t val, void *)
{
    if (!(port & 1)) {
        cyrix_addr = val;
        return;
    }
    switch (cyrix_addr) {
    case 0xC0: ccr0 = val; break;
    // While locked, the bits in 0x86 keep their old value and those in 0x79 follow the write: ccr1
    // at 0x02 with 0x90 written becomes 0x12.
    case 0xC1: ccr1 = ccr_locked() ? (uint8_t)((val & 0x79) | (ccr1 & 0x86)) : val; break;
    case 0xC2: ccr2 = val; break;
    // A locked write keeps bit 1 and holds bit 0 set, so this port cannot undo the lock outside
    // SMM. The high nibble stays writable: 0x01 with 0x10 written becomes 0x11.
    case 0xC3: ccr3 = ccr_locked() ? (uint8_t)((val & 0xFC) | (ccr3 & 0x02) | 0x01) : val; break;
    case 0xCD:
        if (!ccr_locked()) {
            // The base arrives in three writes: 0xCD sets bits 31-24, 0xCE bits 23-16 and 0xCF
            // bits 15-12. Each replaces just its own part, so their order is free.
            cyrix.arr[3].base = (cyrix.arr[3].base & 0x00FFFFFF) | ((uint32_t)val << 24);
            cyrix.smhr &= ~1u;
        }
        break;
    case 0xCE:
        if (!ccr_locked()) {
            cyrix.arr[3].base = (cyrix.arr[3].base & 0xFF00FFFF) | ((uint32_t)val << 16);
            cyrix.smhr &= ~1u;
        }
        break;
    case 0xCF:
        if (!ccr_locked()) {
            cyrix.arr[3].base = (cyrix.arr[3].base & 0xFFFF0FFF) | ((uint32_t)(val & 0xF0) << 8);
            const int n = val & 0x0F;
            // The low nibble encodes the size, from 4 KB for 1 to 32 MB for 14, with 0 for none
            // and 15 for 4 GB. Writing 0x83 gives base bits 0x8000 and size 0x4000.
            cyrix.arr[3].size = n == 0 ? 0 : (n == 15 ? 0x100000000ull : 0x800ull << n);
            cyrix.smhr &= ~1u;
        }
        break;
    case 0xE8: case 0xE9: case 0xEA:
        if (!ccr_mapen())
            break;
        if (cyrix_addr == 0xE8) {
            ccr4 = val;
            // Bit 7 of ccr4 switches the CPUID instruction on or off for these classes. The class
            // test also keeps a null cpu_s from being read.
            if (cpu_class() >= CPU_Cx6x86)
                CPUID = (val & 0x80) ? cpu_s->cpuid : 0;
        } else if (cyrix_addr == 0xE9) {
            ccr5 = val;
        } else {
            ccr6 = val;
        }
        break;
    default: break;
    }
}

// Hands out the live structure, not a copy. Writing through it skips cpu_WRMSR, so cpu_features
// and CPUID do not follow a changed fcr.
void *cpu_state_msr(size_t *size_out)
{
    if (size_out)
        *size_out = sizeof(msr);
    return &msr;
}

void cpu_state_cyrix(uint8_t ***regs_out, int **addr_out)
{
    // Static, so the returned pointer stays valid after the call. The order is fixed, ccr0 to
    // ccr6, and the length of seven is not reported. Writes through these pointers skip the lock
    // checks of cyrix_write.
    static uint8_t *regs[7];
    regs[0] = &ccr0;
    regs[1] = &ccr1;
    regs[2] = &ccr2;
    regs[3] = &ccr3;
    regs[4] = &ccr4;
    regs[5] = &ccr5;
    regs[6] = &ccr6;
    if (regs_out)
        *regs_out = regs;
    if (addr_out)
        *addr_out = &cyrix_addr;
}
