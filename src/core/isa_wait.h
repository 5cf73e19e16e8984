#pragma once
// The wait a chip's port access costs the running CPU, in ISA bus cycles. The CPU layer
// installs the charge when it sets up its model (its cycle budget less n of its ISA cycles);
// before that an access costs nothing.
extern void (*isa_wait_hook)(int n);

inline void isa_wait(int n)
{
    if (isa_wait_hook)
        isa_wait_hook(n);
}
