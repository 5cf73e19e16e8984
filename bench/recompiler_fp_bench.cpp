// The 386 CPU loop on a floating-point guest loop (x87 arithmetic on doubles from memory and
// on the register stack, then an MMX loop over the same data), interpreted and through the
// recompiler: guest instructions per host second.
#include "recompiler_bench.h"

#include "cpu/x86_ops.h"
#include "cpu/x87.h"

namespace {

// CS = 1000h; DS = ES = 3000h (64 doubles at 0, results at 400h, a constant at 800h); SS = 2000h.
const uint8_t fp_loop[] = {
    0xBE, 0x00, 0x00,             // start: mov si,0
    0xB9, 0x40, 0x00,             //        mov cx,64
    0xDD, 0x04,                   // x87:   fld qword [si]
    0xDD, 0x44, 0x08,             //        fld qword [si+8]
    0xD8, 0xC9,                   //        fmul st0,st1
    0xDC, 0x06, 0x00, 0x08,       //        fadd qword [800h]
    0xD8, 0xE1,                   //        fsub st0,st1
    0xD9, 0xC9,                   //        fxch st1
    0xD8, 0xC8,                   //        fmul st0,st0
    0xDE, 0xC1,                   //        faddp st1,st0
    0xDD, 0x9C, 0x00, 0x04,       //        fstp qword [si+400h]
    0x83, 0xC6, 0x08,             //        add si,8
    0xE2, 0xE4,                   //        loop x87
    0xBE, 0x00, 0x00,             //        mov si,0
    0xB9, 0x40, 0x00,             //        mov cx,64
    0x0F, 0x6F, 0x04,             // mmx:   movq mm0,[si]
    0x0F, 0x6F, 0x4C, 0x08,       //        movq mm1,[si+8]
    0x0F, 0xFD, 0xC1,             //        paddw mm0,mm1
    0x0F, 0xD5, 0xC8,             //        pmullw mm1,mm0
    0x0F, 0x71, 0xD1, 0x03,       //        psrlw mm1,3
    0x0F, 0xEF, 0xC1,             //        pxor mm0,mm1
    0x0F, 0x67, 0xC1,             //        packuswb mm0,mm1
    0x0F, 0x7F, 0x84, 0x00, 0x04, //        movq [si+400h],mm0
    0x83, 0xC6, 0x08,             //        add si,8
    0xE2, 0xDF,                   //        loop mmx
    0x0F, 0x77,                   //        emms
    0xEB, 0xB3,                   //        jmp start
};
static_assert(sizeof(fp_loop) == 77);

void use_fpu_and_mmx()
{
    x86_setopcodes(ops_386, ops_pentiummmx_0f, dynarec_ops_386, dynarec_ops_pentiummmx_0f);
    cpu_features = CPU_FEATURE_MMX;
    hasfpu = 1;
    fpu_type = FPU_387;
    x87_timings = x87_timings_387;
    cpu_set_x87_maps();
}

// Runs an x87 loop over 72 doubles at 30000h with its constant (len bytes) at 30800h, from an
// empty FPU (default control word, every register empty).
void run_x87_loop(benchmark::State &state, const uint8_t *code, size_t code_len, const void *constant,
                  size_t len)
{
    const bool dynarec = state.range(0) != 0;
    uint8_t *ram_buf = recompiler_bench::machine(code, code_len);
    for (int i = 0; i < 72; i++) {
        const double v = 1.0 + i / 1000.0;
        std::memcpy(&ram_buf[0x30000 + 8 * i], &v, 8);
    }
    std::memcpy(&ram_buf[0x30800], constant, len);
    use_fpu_and_mmx();
    recompiler_bench::start_cpu(dynarec);
    cpu_state.x87_cw = 0x037F;
    codegen_set_rounding_mode(0);
    cpu_state.x87_sw = 0;
    cpu_state.TOP = 0;
    for (auto &t : cpu_state.tag)
        t = 0;
    cpu_state.ismmx = 0;
    recompiler_bench::run(state, dynarec);
    cpu_features = 0;
    hasfpu = 0;
}

void BM_Cpu386FloatingPointLoop(benchmark::State &state)
{
    const double c = 0.25;
    run_x87_loop(state, fp_loop, sizeof(fp_loop), &c, sizeof(c));
}

// The divides: memory and register forms, reversed and popping, and an integer divisor.
const uint8_t fdiv_loop[] = {
    0xBE, 0x00, 0x00,       // start: mov si,0
    0xB9, 0x40, 0x00,       //        mov cx,64
    0xDD, 0x04,             // x87:   fld qword [si]
    0xDC, 0x74, 0x08,       //        fdiv qword [si+8]
    0xDD, 0x44, 0x08,       //        fld qword [si+8]
    0xD8, 0xF9,             //        fdivr st0,st1
    0xDE, 0xF9,             //        fdivp st1,st0
    0xDA, 0x36, 0x00, 0x08, //        fidiv dword [800h]
    0xDD, 0x9C, 0x00, 0x04, //        fstp qword [si+400h]
    0x83, 0xC6, 0x08,       //        add si,8
    0xE2, 0xE7,             //        loop x87
    0xEB, 0xDF,             //        jmp start
};
static_assert(sizeof(fdiv_loop) == 33);

void BM_Cpu386FdivLoop(benchmark::State &state)
{
    const int32_t three = 3;
    run_x87_loop(state, fdiv_loop, sizeof(fdiv_loop), &three, sizeof(three));
}

} // namespace

BENCHMARK(BM_Cpu386FdivLoop)->Arg(0)->Arg(1)->ArgName("recompiler")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cpu386FloatingPointLoop)->Arg(0)->Arg(1)->ArgName("recompiler")->Unit(benchmark::kMillisecond);
