// Names of the generated code for host profilers (perf's /tmp/perf-<pid>.map convention).
#include "codegen/codegen_perfmap.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/codegen_allocator.h"
#include "codegen/codegen_block.h"
#include "core/mem.h"

bool codegen_perfmap_on;

namespace {

FILE *map_file, *code_file;
bool checked;

void open_files()
{
    if (checked)
        return;
    checked = true;
    const char *env = getenv("TAVO_PERF_MAP");
    if (!env || !*env || !strcmp(env, "0"))
        return;
    char path[64];
    snprintf(path, sizeof path, "/tmp/perf-%d.map", int(getpid()));
    map_file = fopen(path, "a");
    if (!map_file)
        return;
    if (!strcmp(env, "2")) {
        snprintf(path, sizeof path, "/tmp/perf-%d.jit", int(getpid()));
        code_file = fopen(path, "ab");
    }
    codegen_perfmap_on = true;
}

// One record of the code file: a fixed header, the host bytes, the guest bytes.
struct CodeRecord {
    uint64_t host;
    uint32_t host_size, pc, cs, phys, guest_size, unit;
};

void put_code(const codeblock_t *block, const uint8_t *host, uint32_t size, uint32_t unit, uint32_t guest_end)
{
    if (!code_file)
        return;
    // The guest bytes from the block's start to its end (at least 64), inside its page and the RAM.
    uint32_t guest = guest_end > block->pc ? guest_end - block->pc : 0;
    if (guest < 64)
        guest = 64;
    const uint32_t page_left = 4096 - (block->phys & 4095);
    if (guest > page_left)
        guest = page_left;
    if (block->phys >= ram_size)
        guest = 0;
    else if (guest > ram_size - block->phys)
        guest = ram_size - block->phys;
    const CodeRecord r = {reinterpret_cast<uintptr_t>(host), size, block->pc, block->cs, block->phys, guest, unit};
    fwrite(&r, sizeof r, 1, code_file);
    fwrite(host, 1, size, code_file);
    if (guest)
        fwrite(ram + block->phys, 1, guest, code_file);
}

} // namespace

void codegen_perfmap_routines(codeblock_t *block0, const void *const *addrs, const char *const *names, int count)
{
    open_files();
    if (!codegen_perfmap_on || !block0->head_mem_block)
        return;
    const uintptr_t unit0 = reinterpret_cast<uintptr_t>(codeblock_allocator_get_ptr(block0->head_mem_block));
    for (int i = 0; i < count; i++) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(addrs[i]);
        const uintptr_t end = i + 1 < count ? reinterpret_cast<uintptr_t>(addrs[i + 1]) : unit0 + MEM_BLOCK_SIZE;
        if (a && end > a)
            fprintf(map_file, "%lx %lx %s\n", static_cast<unsigned long>(a), static_cast<unsigned long>(end - a), names[i]);
    }
    // The other units of the chain, each put right behind the first as it was built: the
    // in-line paths of the dword routines (a page that holds code, misaligned accesses) when
    // they were built, then the link routines, last in the chain.
    const mem_block_t *u = block0->head_mem_block;
    for (uint32_t steps = 0; u->next && steps < 16; steps++) {
        u = &mem_blocks[u->next - 1];
        fprintf(map_file, "%lx %x %s\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mem_block_alloc + u->offset)), MEM_BLOCK_SIZE,
                u->next ? "dword_access_paths" : "link_routines");
    }
    fflush(map_file);
}

void codegen_perfmap_block(const codeblock_t *block, const uint8_t *last, int last_size, uint32_t guest_end)
{
    if (!map_file || !block->head_mem_block)
        return;
    const mem_block_t *u = block->head_mem_block;
    uint32_t n = 0;
    for (; u && n < MEM_BLOCK_NR; n++) {
        const uint8_t *p = mem_block_alloc + u->offset;
        const uint32_t size = p == last ? uint32_t(last_size) : MEM_BLOCK_SIZE;
        if (n == 0)
            fprintf(map_file, "%lx %x blk %08x %08x\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)),
                    size, block->pc, block->phys);
        else
            fprintf(map_file, "%lx %x blk %08x %08x +%u\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)),
                    size, block->pc, block->phys, n);
        put_code(block, p, size, n, n == 0 ? guest_end : 0);
        u = u->next ? &mem_blocks[u->next - 1] : nullptr;
    }
    fflush(map_file);
    if (code_file)
        fflush(code_file);
}
