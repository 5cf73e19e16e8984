// The block records, and what one translation pass shares between the instruction generators,
// the IR compiler and the pass itself: the current instruction's segment, the instruction
// records, the unrolled loop and the FPU and MMX entry marks.
#include "codegen/codegen.h"

#include "codegen/codegen_block.h"
#include "codegen/codegen_ir.h"
#include "codegen/codegen_ops.h"
#include "core/xorshift.h"

// The totals of the recompiler's life; the block records and their hash, the free and dirty lists.
alignas(32) codegen_stats_t codegen_stats;
codeblock_t codeblock[BLOCK_SIZE];
uint16_t codeblock_hash[HASH_SIZE];
uint16_t block_free_list;
uint16_t block_dirty_list_head, block_dirty_list_tail;
int dirty_list_size;
int block_current;
int cpu_recomp_removed;
int cpu_recomp_evicted;
uint32_t codegen_endpc;

x86seg_t *op_ea_seg;
int op_ssegs;
uint64_t recomp_slot_translations[2][512];
bool recomp_slot_to_handler[2][512];
int last_op_32 = -1;
x86seg_t *last_op_ea_seg;
int last_op_ssegs = -1;
codegen_instruction_t codegen_instructions[CODEGEN_MAX_INSTRUCTIONS];

int codegen_fpu_entered, codegen_mmx_entered;
int codegen_fpu_loaded_iq[8];

int codegen_unroll_count, codegen_unroll_start, codegen_unroll_first_instruction;

// The eviction choices' generator and its seed.
namespace {
constexpr uint32_t RANDOM_SEED = 0x2545F491;
uint32_t random_state = RANDOM_SEED;
} // namespace

uint32_t codegen_random() { return xorshift32(random_state); }

void codegen_random_reset() { random_state = RANDOM_SEED; }
