// IN and OUT with an immediate port (E4-E7) and with DX (EC-EF), byte, word and
// doubleword, in both builds, with the protected-mode and V86 I/O permission test.
#pragma once

#include "core/io.h"
#include "core/pic.h"
#include "cpu/x86_ops_call.h"

// I/O permission for the size ports from port on (not wrapped at 16 bits). False when
// the access is refused (#GP recorded) or reading the TSS faulted.
inline bool x86_io_allowed(uint32_t port, int size)
{
    for (int i = 0; i < size; i++) {
        // The bitmap is consulted when CPL exceeds IOPL in protected mode, and in V86 mode
        // whatever the IOPL. Real mode and sufficiently privileged code skip it.
        if (!((xctl_pe() && xctl_iopl() < xctl_cpl()) || xctl_vm()))
            continue;
        // Each byte of the access needs its own permission: a word at 3F8h tests 3F8h and 3F9h,
        // and one refusal blocks the whole access.
        const int denied = checkio((int)(port + (uint32_t)i));
        // Tested before denied, because a fault while reading the TSS is already recorded and must
        // not be replaced by #GP.
        if (cpu_state.abrt)
            return false;
        if (denied) {
            if (xctl_vm())
                x86gpf_expected(nullptr, 0);
            else
                x86gpf(nullptr, 0);
            return false;
        }
    }
    return true;
}

template <int SZ>
inline x86_uint_t<SZ> x86_port_in(uint16_t port)
{
    if constexpr (SZ == 8)
        return inb(port);
    else if constexpr (SZ == 16)
        return inw(port);
    else
        return inl(port);
}
template <int SZ>
inline void x86_port_out(uint16_t port, x86_uint_t<SZ> v)
{
    if constexpr (SZ == 8)
        outb(port, v);
    else if constexpr (SZ == 16)
        outw(port, v);
    else
        outl(port, v);
}

// An access that raised an SMI or NMI must end the recompiled block.
inline bool x86_io_event_pending() { return cpu_state.smi_pending || (nmi && nmi_enable && nmi_mask); }

// Permission is settled before the port is touched, since a device access can have side effects
// that no later fault could undo. Register index 0 is AL, AX or EAX according to SZ.
template <int B, int SZ, bool OUT, bool IMM>
int op_io(uint32_t fetchdat)
{
    uint16_t port;
    if constexpr (IMM) {
        // An immediate port is zero-extended, so this form reaches only ports 0 to FFh.
        port = fetchdat & 0xFF;
        cpu_state.pc++;
    } else {
        port = DX;
    }
    if (!x86_io_allowed(port, SZ / 8))
        return 1;
    constexpr int bytes = IMM ? 2 : 1;
    constexpr int n16 = SZ != 32, n32 = SZ == 32;
    if constexpr (OUT) {
        x86_port_out<SZ>(port, getr<SZ>(0));
        constexpr int c = IMM ? 10 : 11;
        x86_charge<B>(c);
        x86_prefetch<B>(c, bytes, -1, 0, 0, n16, n32, 0);
    } else {
        setr<SZ>(0, x86_port_in<SZ>(port));
        x86_charge<B>(12);
        x86_prefetch<B>(12, bytes, -1, n16, n32, 0, 0, 0);
    }
    // Tested after the transfer, because the access itself may have raised the event.
    if (x86_io_event_pending())
        return 1;
    // A byte OUT to port 64h, the keyboard controller's command port, or through DX reports
    // x86_was_reset, so a CPU reset caused by the write ends execution here. OUT 20h, AL returns
    // 0.
    if constexpr (OUT && SZ == 8)
        return (IMM && port != 0x64) ? 0 : x86_was_reset;
    return 0;
}

template <int B> inline constexpr x86_op_t opIN_AL_imm = &op_io<B, 8, false, true>;
template <int B> inline constexpr x86_op_t opIN_AX_imm = &op_io<B, 16, false, true>;
template <int B> inline constexpr x86_op_t opIN_EAX_imm = &op_io<B, 32, false, true>;
template <int B> inline constexpr x86_op_t opOUT_AL_imm = &op_io<B, 8, true, true>;
template <int B> inline constexpr x86_op_t opOUT_AX_imm = &op_io<B, 16, true, true>;
template <int B> inline constexpr x86_op_t opOUT_EAX_imm = &op_io<B, 32, true, true>;
template <int B> inline constexpr x86_op_t opIN_AL_DX = &op_io<B, 8, false, false>;
template <int B> inline constexpr x86_op_t opIN_AX_DX = &op_io<B, 16, false, false>;
template <int B> inline constexpr x86_op_t opIN_EAX_DX = &op_io<B, 32, false, false>;
template <int B> inline constexpr x86_op_t opOUT_AL_DX = &op_io<B, 8, true, false>;
template <int B> inline constexpr x86_op_t opOUT_AX_DX = &op_io<B, 16, true, false>;
template <int B> inline constexpr x86_op_t opOUT_EAX_DX = &op_io<B, 32, true, false>;

constexpr void x86_fill_io(x86_desc_table_t &t, x86_map_t map)
{
    if (map != MAP_286 && map != MAP_386)
        return;
    x86_static_for<2>([&]<int OUT>() {
        x86_static_for<2>([&]<int DXF>() {
            // OUT adds 2 and the DX form adds 8: both together give EEh for the byte form, and op
            // + 1 = EFh for the wider one.
            const int op = 0xE4 + (OUT ? 2 : 0) + (DXF ? 8 : 0);
            x86_set_all(t, op, X86_BOTH(op_io, 8, (bool)OUT, !DXF));
            const x86_op_desc_t w = X86_BOTH(op_io, 16, (bool)OUT, !DXF);
            const x86_op_desc_t l = X86_BOTH(op_io, 32, (bool)OUT, !DXF);
            if (map == MAP_286)
                x86_set_all(t, op + 1, w);
            else
                x86_set4(t, op + 1, w, l, w, l);
        });
    });
}
