/*
 * Maps the Voodoo register space to named byte offsets and gives the masks that pick fields out of
 * register values. The enum is a flat address map: masking an offset with 0x3FC leaves 256
 * word-aligned slots, and these names are the values to compare the result with. Some slots carry
 * two names because different cards use the same offset for different registers, so the card type
 * decides which name applies. The constants after the enum fall into two kinds: aperture bits,
 * tested on the address, and register bits, tested on the value.
 */
#pragma once
// Voodoo register offsets in the register space (offset & 0x3FC) and the bits other
// components test.
#include <cstdint>

enum {
    SST_status = 0x000,
    SST_intrCtrl = 0x004,

    // Integer vertex coordinates are signed 12.4 fixed point, so 0x0018 is 1.5 pixels. The
    // renderer sign-extends them from 16 bits.
    SST_vertexAx = 0x008,
    SST_vertexAy = 0x00c,
    SST_vertexBx = 0x010,
    SST_vertexBy = 0x014,
    SST_vertexCx = 0x018,
    SST_vertexCy = 0x01c,

    // Start values and gradients share one order (R, G, B, Z, A, S, T, W). The X gradient of a
    // parameter sits 0x20 above its start value and the Y gradient 0x40 above: 0x020, 0x040 and
    // 0x060 for R.
    SST_startR = 0x020,
    SST_startG = 0x024,
    SST_startB = 0x028,
    SST_startZ = 0x02c,
    SST_startA = 0x030,
    SST_startS = 0x034,
    SST_startT = 0x038,
    SST_startW = 0x03c,

    SST_dRdX = 0x040,
    SST_dGdX = 0x044,
    SST_dBdX = 0x048,
    SST_dZdX = 0x04c,
    SST_dAdX = 0x050,
    SST_dSdX = 0x054,
    SST_dTdX = 0x058,
    SST_dWdX = 0x05c,

    SST_dRdY = 0x060,
    SST_dGdY = 0x064,
    SST_dBdY = 0x068,
    SST_dZdY = 0x06c,
    SST_dAdY = 0x070,
    SST_dSdY = 0x074,
    SST_dTdY = 0x078,
    SST_dWdY = 0x07c,

    SST_triangleCMD = 0x080,

    // The f-prefixed block repeats the vertex, start, gradient and command layout 0x80 higher, for
    // example startR 0x020 and fstartR 0x0a0. Keep both blocks in step.
    SST_fvertexAx = 0x088,
    SST_fvertexAy = 0x08c,
    SST_fvertexBx = 0x090,
    SST_fvertexBy = 0x094,
    SST_fvertexCx = 0x098,
    SST_fvertexCy = 0x09c,

    SST_fstartR = 0x0a0,
    SST_fstartG = 0x0a4,
    SST_fstartB = 0x0a8,
    SST_fstartZ = 0x0ac,
    SST_fstartA = 0x0b0,
    SST_fstartS = 0x0b4,
    SST_fstartT = 0x0b8,
    SST_fstartW = 0x0bc,

    SST_fdRdX = 0x0c0,
    SST_fdGdX = 0x0c4,
    SST_fdBdX = 0x0c8,
    SST_fdZdX = 0x0cc,
    SST_fdAdX = 0x0d0,
    SST_fdSdX = 0x0d4,
    SST_fdTdX = 0x0d8,
    SST_fdWdX = 0x0dc,

    SST_fdRdY = 0x0e0,
    SST_fdGdY = 0x0e4,
    SST_fdBdY = 0x0e8,
    SST_fdZdY = 0x0ec,
    SST_fdAdY = 0x0f0,
    SST_fdSdY = 0x0f4,
    SST_fdTdY = 0x0f8,
    SST_fdWdY = 0x0fc,

    SST_ftriangleCMD = 0x100,
    SST_fbzColorPath = 0x104,
    SST_fogMode = 0x108,
    SST_alphaMode = 0x10c,
    SST_fbzMode = 0x110,
    SST_lfbMode = 0x114,
    SST_clipLeftRight = 0x118,
    SST_clipLowYHighY = 0x11c,
    SST_nopCMD = 0x120,
    SST_fastfillCMD = 0x124,
    SST_swapbufferCMD = 0x128,
    SST_fogColor = 0x12c,
    SST_zaColor = 0x130,
    SST_chromaKey = 0x134,
    SST_chromaRange = 0x138,
    SST_userIntrCMD = 0x13c,
    SST_stipple = 0x140,
    SST_color0 = 0x144,
    SST_color1 = 0x148,

    SST_fbiPixelsIn = 0x14c,
    SST_fbiChromaFail = 0x150,
    SST_fbiZfuncFail = 0x154,
    SST_fbiAfuncFail = 0x158,
    SST_fbiPixelsOut = 0x15c,

    // The table spans 32 registers, (0x1dc - 0x160) / 4 + 1, while the renderer indexes 64 fog
    // entries, so one register covers two entries.
    SST_fogTable00 = 0x160,
    SST_fogTable1f = 0x1dc,

    SST_cmdFifoBaseAddr = 0x1e0,
    SST_cmdFifoBump = 0x1e4,
    SST_cmdFifoRdPtr = 0x1e8,
    SST_cmdFifoAMin = 0x1ec,
    // From here to 0x1f8 the CMDFIFO names and the buffer address and stride names overlap, so a
    // switch on the offset can hold only one case for each pair.
    SST_colBufferAddr = 0x1ec, // Banshee / Voodoo 3
    SST_cmdFifoAMax = 0x1f0,
    SST_colBufferStride = 0x1f0,
    SST_cmdFifoDepth = 0x1f4,
    SST_auxBufferAddr = 0x1f4,
    SST_cmdFifoHoles = 0x1f8,
    SST_auxBufferStride = 0x1f8,

    SST_fbiInit4 = 0x200,
    SST_clipLeftRight1 = 0x200,
    SST_vRetrace = 0x204,
    SST_clipTopBottom1 = 0x204,
    SST_backPorch = 0x208,
    SST_videoDimensions = 0x20c,
    SST_fbiInit0 = 0x210,
    SST_fbiInit1 = 0x214,
    SST_fbiInit2 = 0x218,
    SST_fbiInit3 = 0x21c,
    SST_hSync = 0x220,
    SST_vSync = 0x224,
    SST_clutData = 0x228,
    SST_dacData = 0x22c,
    SST_maxRgbDelta = 0x230,
    SST_hBorder = 0x234,
    SST_vBorder = 0x238,
    SST_borderColor = 0x23c,
    SST_hvRetrace = 0x240,
    SST_fbiInit5 = 0x244,
    SST_fbiInit6 = 0x248,
    SST_fbiInit7 = 0x24c,
    SST_swapPending = 0x24c, // Banshee / Voodoo 3

    SST_leftOverlayBuf = 0x250,

    SST_sSetupMode = 0x260,
    SST_sVx = 0x264,
    SST_sVy = 0x268,
    SST_sARGB = 0x26c,
    SST_sRed = 0x270,
    SST_sGreen = 0x274,
    SST_sBlue = 0x278,
    SST_sAlpha = 0x27c,
    SST_sVz = 0x280,
    SST_sWb = 0x284,
    SST_sWtmu0 = 0x288,
    SST_sS_W0 = 0x28c,
    SST_sT_W0 = 0x290,
    SST_sWtmu1 = 0x294,
    SST_sS_Wtmu1 = 0x298,
    SST_sT_Wtmu1 = 0x29c,
    SST_sDrawTriCMD = 0x2a0,
    SST_sBeginTriCMD = 0x2a4,

    SST_bltSrcBaseAddr = 0x2c0,
    SST_bltDstBaseAddr = 0x2c4,
    SST_bltXYStrides = 0x2c8,
    SST_bltSrcChromaRange = 0x2cc,
    SST_bltDstChromaRange = 0x2d0,
    SST_bltClipX = 0x2d4,
    SST_bltClipY = 0x2d8,
    SST_bltSrcXY = 0x2e0,
    SST_bltDstXY = 0x2e4,
    SST_bltSize = 0x2e8,
    SST_bltRop = 0x2ec,
    SST_bltColor = 0x2f0,
    SST_bltCommand = 0x2f8,
    SST_bltData = 0x2fc,

    SST_textureMode = 0x300,
    SST_tLOD = 0x304,
    SST_tDetail = 0x308,
    SST_texBaseAddr = 0x30c,
    SST_texBaseAddr1 = 0x310,
    SST_texBaseAddr2 = 0x314,
    SST_texBaseAddr38 = 0x318,
    SST_trexInit0 = 0x31c,
    SST_trexInit1 = 0x320,

    SST_nccTable0_Y0 = 0x324,
    SST_nccTable0_Y1 = 0x328,
    SST_nccTable0_Y2 = 0x32c,
    SST_nccTable0_Y3 = 0x330,
    SST_nccTable0_I0 = 0x334,
    SST_nccTable0_I1 = 0x338,
    SST_nccTable0_I2 = 0x33c,
    SST_nccTable0_I3 = 0x340,
    SST_nccTable0_Q0 = 0x344,
    SST_nccTable0_Q1 = 0x348,
    SST_nccTable0_Q2 = 0x34c,
    SST_nccTable0_Q3 = 0x350,

    // Table 1 repeats the layout of table 0 at a distance of 0x30, which is twelve registers.
    SST_nccTable1_Y0 = 0x354,
    SST_nccTable1_Y1 = 0x358,
    SST_nccTable1_Y2 = 0x35c,
    SST_nccTable1_Y3 = 0x360,
    SST_nccTable1_I0 = 0x364,
    SST_nccTable1_I1 = 0x368,
    SST_nccTable1_I2 = 0x36c,
    SST_nccTable1_I3 = 0x370,
    SST_nccTable1_Q0 = 0x374,
    SST_nccTable1_Q1 = 0x378,
    SST_nccTable1_Q2 = 0x37c,
    SST_nccTable1_Q3 = 0x380,

};

// Aperture offsets.
constexpr uint32_t VOODOO_LFB_BIT = 0x400000;   // bit 22: linear frame buffer
// The texture area is the upper 8 MB of the aperture, where bit 22 is an ordinary address bit. A
// decoder therefore has to look at bit 23 before bit 22.
constexpr uint32_t VOODOO_TEX_BIT = 0x800000;   // bit 23: texture memory
constexpr uint32_t VOODOO_ALT_BIT = 0x200000;   // bit 21: alternate map or CMDFIFO window

// fbzMode bits.
constexpr uint32_t FBZ_CHROMAKEY = 1u << 1;
constexpr uint32_t FBZ_W_BUFFER = 1u << 3;
constexpr uint32_t FBZ_DEPTH_ENABLE = 1u << 4;
constexpr uint32_t FBZ_DITHER = 1u << 8;
constexpr uint32_t FBZ_RGB_WMASK = 1u << 9;
constexpr uint32_t FBZ_DEPTH_WMASK = 1u << 10;
constexpr uint32_t FBZ_DITHER_2x2 = 1u << 11;
constexpr uint32_t FBZ_ALPHA_MASK = 1u << 13;
// The draw buffer is a two-bit field, not a flag: the front value is zero, so mask with
// FBZ_DRAW_MASK and compare instead of testing a bit.
constexpr uint32_t FBZ_DRAW_FRONT = 0x0000;
constexpr uint32_t FBZ_DRAW_BACK = 0x4000;
constexpr uint32_t FBZ_DRAW_MASK = 0xc000;
constexpr uint32_t FBZ_DEPTH_BIAS = 1u << 16;
// Makes the depth test compare the low 16 bits of zaColor; the depth that gets written is still
// the pixel's own.
constexpr uint32_t FBZ_DEPTH_SOURCE = 1u << 20;
// The renderer tests this bit position in fbzColorPath, where it turns on subpixel correction of
// the start values.
constexpr uint32_t FBZ_PARAM_ADJUST = 1u << 26;

// lfbMode bits.
constexpr uint32_t LFB_WRITE_FRONT = 0x0000;
constexpr uint32_t LFB_WRITE_BACK = 0x0010;
constexpr uint32_t LFB_WRITE_MASK = 0x0030;
// Read and write buffer selections are separate two-bit fields, and zero means front in both.
constexpr uint32_t LFB_READ_FRONT = 0x0000;
constexpr uint32_t LFB_READ_BACK = 0x0040;
constexpr uint32_t LFB_READ_AUX = 0x0080;
constexpr uint32_t LFB_READ_MASK = 0x00c0;

// Init register bits.
constexpr uint32_t FBIINIT0_VGA_PASS = 1u << 0;
constexpr uint32_t FBIINIT0_GRAPHICS_RESET = 1u << 1;
constexpr uint32_t FBIINIT1_MULTI_SST = 1u << 2;
constexpr uint32_t FBIINIT1_VIDEO_RESET = 1u << 8;
constexpr uint32_t FBIINIT1_SLI_ENABLE = 1u << 23;
constexpr uint32_t FBIINIT2_SWAP_ALGORITHM_MASK = 3u << 9;
constexpr uint32_t FBIINIT3_REMAP = 1u << 0;
constexpr uint32_t FBIINIT5_MULTI_CVG = 1u << 14;
constexpr uint32_t FBIINIT7_CMDFIFO_ENABLE = 1u << 8;

// With SLI enabled, this bit set makes the renderer draw the odd screen lines, and clear the even
// ones.
constexpr uint32_t INITENABLE_SLI_MASTER_SLAVE = 1u << 11;

// fogMode, alphaMode, textureMode and trexInit1 bits the pipeline parts share.
constexpr uint32_t FOG_ENABLE = 0x01;
// Adds fogColor to the pixel directly; the fog factor and the other fogMode selections are then
// ignored.
constexpr uint32_t FOG_CONSTANT = 0x20;
constexpr uint32_t TEXTUREMODE_NCC_SEL = 1u << 5;
constexpr uint32_t TEXTUREMODE_TCLAMPS = 1u << 6;
constexpr uint32_t TEXTUREMODE_TCLAMPT = 1u << 7;
// Inverts the texture combine factor on odd LOD levels.
constexpr uint32_t TEXTUREMODE_TRILINEAR = 1u << 30;
// Covers bits 12 to 29, the texture combine controls. When they are all zero, TMU 0 hands on the
// upstream texel unchanged and needs no fetch of its own.
constexpr uint32_t TEXTUREMODE_MASK = 0x3ffff000;
constexpr uint32_t TEXTUREMODE_PASSTHROUGH = 0;
constexpr uint32_t TEXTUREMODE_LOCAL_MASK = 0x00643000;
// Under the local mask, this pattern drops the upstream texel and adds the local colour, so TMU 1
// need not be fetched.
constexpr uint32_t TEXTUREMODE_LOCAL = 0x00241000;
constexpr uint32_t TREXINIT1_SEND_TMU_CONFIG = 1u << 18;
