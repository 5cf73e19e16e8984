// The divide routines of the F7h group with 32-bit operands.
#include "cpu/x86_ops_mul.h"

#include "core/log.h"

namespace {

int divide_error()
{
    pclog_limited("Divide exception at %04X(%06X):%04X\n", CS, cpu_state.seg_cs.base, cpu_state.pc);
    x86_int(0);
    return 1;
}

} // namespace

int divl(uint32_t divisor)
{
    if (!divisor)
        return divide_error();
    const uint64_t n = ((uint64_t)EDX << 32) | EAX;
    const uint64_t q = n / divisor;
    if (q > 0xFFFFFFFFull)
        return divide_error();
    EDX = (uint32_t)(n % divisor);
    EAX = (uint32_t)q;
    return 0;
}

int idivl(int32_t divisor)
{
    if (!divisor)
        return divide_error();
    const int64_t n = (int64_t)(((uint64_t)EDX << 32) | EAX);
    // The one host-trapping case, INT64_MIN / -1, is out of range anyway.
    if (divisor == -1 && n == INT64_MIN)
        return divide_error();
    const int64_t q = n / divisor;
    if (q < INT32_MIN || q > INT32_MAX)
        return divide_error();
    EDX = (uint32_t)(int32_t)(n % divisor);
    EAX = (uint32_t)(int32_t)q;
    return 0;
}
