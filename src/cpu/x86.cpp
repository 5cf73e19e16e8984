// CPU resets, the flag and 16-bit addressing tables, and the register dump.
#include "cpu/x86.h"

#include <cstring>

#include "core/board.h"
#include "core/config.h"
#include "core/dma.h"
#include "core/log.h"
#include "core/mem.h"
#include "core/paths.h"
#include "cpu/808x.h"
#include "cpu/x86_regs.h"

// Puts the processor into its reset state, fills the lookup tables for flags and 16-bit
// addressing, and dumps registers and memory for diagnosis. Both resets run reset_common first,
// then differ in which registers, tables and caches they renew. The addressing tables hold
// pointers into cpu_state, so they follow register changes without being rebuilt. A full reset
// builds the tables itself, while a soft reset relies on their having been built before.
uint8_t znptable8[256];
uint16_t znptable16[65536];
uint16_t *mod1add[2][8];
x86seg_t *mod1seg[8];
int slowrm[8];
int indump;
int readlnum, writelnum;

// Stands in for the missing index register of r/m 4 to 7, so an address is always the sum of two
// pointed-to words. It must stay 0.
static uint16_t zero;

static int parity_flag(unsigned v)
{
    // PF covers the low byte only, even for wider results, and is set for an even count of ones.
    // B1h has four ones, so it gives P_FLAG, and so does 65B1h.
    return (__builtin_popcount(v & 0xFF) & 1) ? 0 : P_FLAG;
}

void makeznptable()
{
    for (int v = 0; v < 256; v++)
        znptable8[v] = (uint8_t)((v == 0 ? Z_FLAG : 0) | ((v & 0x80) ? N_FLAG : 0) | parity_flag(v));
    for (int v = 0; v < 65536; v++)
        znptable16[v] = (uint16_t)((v == 0 ? Z_FLAG : 0) | ((v & 0x8000) ? N_FLAG : 0) | parity_flag(v));
    pclog("znp8 b1 = %i %02X\n", __builtin_popcount(0xB1), znptable8[0xB1] & P_FLAG);
    pclog("znp16 65b1 = %i %02X\n", __builtin_popcount(0xB1), znptable16[0x65B1] & P_FLAG);
    pclog("znp16 b1 = %i %02X\n", __builtin_popcount(0xB1), znptable16[0xB1] & P_FLAG);
}

void makemod1table()
{
    // Positions in cpu_state.regs follow the x86 register encoding. For r/m 2 the table yields BP
    // (5) plus SI (6). With r/m 6 it yields BP, although x86 encodes a bare displacement there
    // when mod is 0, which this table does not express.
    static const int base_reg[8] = {3, 3, 5, 5, 6, 7, 5, 3}; // BX BX BP BP SI DI BP BX
    static const int index_reg[4] = {6, 7, 6, 7};            // SI DI SI DI
    for (int rm = 0; rm < 8; rm++) {
        mod1add[0][rm] = &cpu_state.regs[base_reg[rm]].w;
        mod1add[1][rm] = rm < 4 ? &cpu_state.regs[index_reg[rm]].w : &zero;
    }
    // The forms based on BP (r/m 2, 3 and 6) address the stack segment by default, the others the
    // data segment.
    static const bool uses_ss[8] = {false, false, true, true, false, false, true, false};
    for (int rm = 0; rm < 8; rm++)
        mod1seg[rm] = uses_ss[rm] ? &cpu_state.seg_ss : &cpu_state.seg_ds;
    static const int slow[8] = {0, 1, 1, 0, 0, 0, 0, 0};
    memcpy(slowrm, slow, sizeof(slowrm));
}

// CR0, caches, the upper flags and CS:IP shared by both resets.
static void reset_common()
{
    x86_rep_resume_drop();
    use32 = 0;
    stack32 = 0;
    cpu_cur_status = 0;
    cpu_state.CR0 = is486 ? (uint32_t)CR0_CD : 0u;
    cpu_cache_int_enabled = 0;
    cpu_update_waitstates();
    cr4 = 0;
    cpu_state.eflags = 0;
    cgate32 = 0;
    // F000:FFF0 and FFFF:0000 both name linear address FFFF0h. What differs is the address mask:
    // 24 or 32 bits on an AT, depending on the bus, and 20 bits otherwise, where addresses wrap at
    // 1 MB.
    if (AT) {
        loadcs(0xF000);
        cpu_state.pc = 0xFFF0;
        rammask = cpu_16bitbus ? 0xFFFFFF : 0xFFFFFFFF;
    } else {
        loadcs(0xFFFF);
        cpu_state.pc = 0;
        rammask = 0xFFFFF;
    }
    mem_map_generation++;
    // Bit 1 of FLAGS reads as 1 on x86. Marking the flags as stored discards the lazy state of the
    // last instruction before the reset, which would otherwise be folded over this value.
    cpu_state.flags = 2;
    cpu_state.flags_op = FLAGS_STORED;
    idt.base = 0;
}

void resetx86()
{
    pclog("x86 reset\n");
    ins = 0;
    reset_common();
    // 3FFh covers 256 real-mode vectors of 4 bytes each (256 * 4 - 1).
    idt.limit = is386 ? 0x3FF : 0xFFFF;
    for (auto &r : cpu_state.regs)
        r.l = 0;
    makeznptable();
    resetreadlookup();
    makemod1table();
    x808x_reset_queue();
    dma_refresh_hook = refreshread;
    x87_reset();
    cpu_set_edx();
    mmu_perm = 4;
    x86seg_reset();
    // Comes after x86seg_reset, so these CS values stand whatever that call has written.
    if (AT) {
        cpu_state.seg_cs.base = 0xF0000;
        cpu_state.seg_cs.seg = 0xF000;
    }
    // The hook is optional and may be null when no recompiler has been installed.
    if (cpu_recompiler_reset)
        cpu_recompiler_reset();
    x86_was_reset = 1;
    cpu_state.smbase = 0x30000;
}

void softresetx86()
{
    reset_common();
    if (is386) {
        idt.limit = 0x3FF;
        // Only a 386 or later has its general registers cleared here; on older CPUs they keep
        // their contents through a soft reset.
        for (auto &r : cpu_state.regs)
            r.l = 0;
    } else {
        idt.limit = 0xFFFF;
    }
    x86seg_reset();
    flushmmucache();
    x86_was_reset = 1;
    x808x_reset_queue();
}

FILE *dofopen(const char *folder, const char *name, const char *mode)
{
    char path[1024];
    const size_t n = strlen(folder);
    const char *sep = (n && (folder[n - 1] == '/' || folder[n - 1] == '\\')) ? "" : "/";
    // snprintf returns the length it needed, so a path that does not fit is refused instead of
    // opening a file under a truncated name.
    if (snprintf(path, sizeof(path), "%s%s%s", folder, sep, name) >= (int)sizeof(path))
        return nullptr;
    return fopen(path, mode);
}

static void dump_seg(const char *name, const x86seg_t &s)
{
    pclog("%s : base=%06X limit=%08X access=%02X  limit_low=%08X limit_high=%08X\n", name, s.base, s.limit,
          s.access, s.limit_low, s.limit_high);
}

void dumpregs()
{
    // The dump reads guest memory, so a nested call returns at once. The flag is set only after
    // the RAM test, which keeps that early return from blocking later dumps.
    if (indump)
        return;
    if (!ram) {
        pclog("dumpregs: ram is NULL, skipping\n");
        return;
    }
    indump = 1;
    output = 0;

    // The dumps go to the logs folder only, never the working directory.
    if (logs_path[0]) {
        if (FILE *f = dofopen(logs_path, "ram.dmp", "wb")) {
            // mem_size counts kilobytes. Clipping to ram_size keeps fwrite inside the allocated
            // buffer.
            size_t size = (size_t)mem_size * 1024;
            if (size > ram_size)
                size = ram_size;
            fwrite(ram, 1, size, f);
            fclose(f);
        }
        pclog("Dumping rram.dmp\n");
        if (FILE *f = dofopen(logs_path, "rram.dmp", "wb")) {
            const uint32_t code = cpu_state.seg_cs.base + cpu_state.pc;
            for (uint32_t a = 0; a < 0x1000000; a++) {
                if (a != code)
                    memcycs += 4;
                fputc(readmembl(a), f);
            }
            fclose(f);
        }
        pclog("Dumping rram4.dmp\n");
        if (FILE *f = dofopen(logs_path, "rram4.dmp", "wb")) {
            for (uint32_t a = 0; a < 0x50000; a++) {
                // Clearing the fault before each read keeps one unmapped address from affecting
                // the next; the clear after the loop leaves no fault pending from the dump.
                cpu_state.abrt = 0;
                fputc(readmembl(0x80000000u + a), f);
            }
            cpu_state.abrt = 0;
            fclose(f);
        }
        pclog("Dumping done\n");
    }

    if (is386)
        pclog("EAX=%08X EBX=%08X ECX=%08X EDX=%08X\nEDI=%08X ESI=%08X EBP=%08X ESP=%08X\n", EAX, EBX, ECX, EDX,
              EDI, ESI, EBP, ESP);
    else
        pclog("AX=%04X BX=%04X CX=%04X DX=%04X DI=%04X SI=%04X BP=%04X SP=%04X\n", AX, BX, CX, DX, DI, SI, BP, SP);
    pclog("PC=%04X CS=%04X DS=%04X ES=%04X SS=%04X FLAGS=%04X\n", cpu_state.pc, CS, DS, ES, SS, cpu_state.flags);
    pclog("%04X\n", cpu_state.oldpc);
    pclog("%i ins\n", ins);
    // V86 needs both protected mode and the VM flag, and is only considered on a 386 or later.
    const char *mode = !(cpu_state.CR0 & CR0_PE)                  ? "real"
                       : (is386 && (cpu_state.eflags & VM_FLAG)) ? "V86"
                                                                 : "protected";
    pclog("In %s mode\n", mode);
    dump_seg("CS", cpu_state.seg_cs);
    dump_seg("DS", cpu_state.seg_ds);
    dump_seg("ES", cpu_state.seg_es);
    if (is386) {
        dump_seg("FS", cpu_state.seg_fs);
        dump_seg("GS", cpu_state.seg_gs);
    }
    dump_seg("SS", cpu_state.seg_ss);
    pclog("GDT : base=%06X limit=%04X\n", gdt.base, gdt.limit);
    pclog("LDT : base=%06X limit=%04X\n", ldt.base, ldt.limit);
    pclog("IDT : base=%06X limit=%04X\n", idt.base, idt.limit);
    pclog("TR  : base=%06X limit=%04X\n", tr.base, tr.limit);
    if (is386) {
        pclog("386 in %s mode   stack in %s mode\n", use32 ? "32-bit" : "16-bit", stack32 ? "32-bit" : "16-bit");
        pclog("CR0=%08X CR2=%08X CR3=%08X CR4=%08x\n", cpu_state.CR0, cr2, cr3, cr4);
        pclog("SMBASE=%08x\n", cpu_state.smbase);
    }
    pclog("Entries in readlookup : %i    writelookup : %i\n", readlnum, writelnum);
    int rl = 0, wl = 0;
    if (readlookup2 && writelookup2) {
        // Counts the entries valid right now by walking both tables, whereas the line logged
        // before it shows the running counters.
        for (uint32_t i = 0; i < MEM_PAGES; i++) {
            if (readlookup2[i] != LOOKUP_INV)
                rl++;
            if (writelookup2[i] != LOOKUP_INV)
                wl++;
        }
    }
    pclog("Entries in readlookup : %i    writelookup : %i\n", rl, wl);
    x87_dumpregs();
    indump = 0;
}
