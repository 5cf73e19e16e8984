#!/usr/bin/env bash
# state_compare.sh CORE OUTDIR [REGEX]
#
# Save-load-save on every machine the integration tests boot on a free BIOS (GLaBIOS, the Bochs
# legacy BIOS, SeaBIOS, the VGA BIOSes) or on a test fixture's own ROM. Each machine runs a
# fixed number of frames through tavo-headless with CORE and saves OUTDIR/<machine>.a; a
# second run loads that state and saves again at once (--frames 0) to OUTDIR/<machine>.b.
# One line per machine: name, state size, sha256 of a and b, and whether a == b. Two cores
# (before and after a change) are compared with tools/state_diff.sh OUTDIR1 OUTDIR2.
#
# The runs are deterministic: every machine boots from a .cfg content with enable_sync = 0
# (the RTC does not follow the host clock), fresh copies of its media and its own system
# directory (the state does not depend on OUTDIR). REGEX limits the machines by name; --list prints them. Environment:
# TAVO_HEADLESS (the tool, default build/release/tavo-headless of this tree), TAVO_FIXTURES
# (the built test fixtures, default build/release/tests/fixtures), TAVO_TESTDATA (default
# ../shared/testdata), STATE_JOBS (parallel machines, default 6), STATE_TIMEOUT (seconds a
# run may take, default 300; status 124 when it is exceeded).
set -u

tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
headless=${TAVO_HEADLESS:-$tree/build/release/tavo-headless}
fixtures=${TAVO_FIXTURES:-$tree/build/release/tests/fixtures}
testdata=${TAVO_TESTDATA:-$tree/../shared/testdata}
bochs=/usr/share/bochs/BIOS-bochs-legacy
banshee_bios=/usr/share/vgabios/vgabios.banshee.bin

# name frames: the machines, in report order.
machines() {
  cat <<'EOF'
xt_cga_fd360 1200
xt_cga_fd720 1200
xt_16mhz_fd360 1200
xt_mda 600
xt_hercules 600
xt_vga_fd360 1200
xt_xtide_fd360 1200
xt_ssi2001_fd360 1200
xt_mmb_fd360 1200
xt_crtc0_cga 120
xt_crtc0_mda 120
xt_cga 600
xt_sb_fd360 1200
ami486_fd 600
ami386dx_fd 600
dtk386_fd 600
ami386_fd 600
dtk386_fd_rec 600
ami386dx_fd_rec 600
ami486_vga_fd 600
ami386dx_vga_fd_rec 600
ami486_fpu 480
ami386dx_387_rec 480
ami386dx_nofpu 480
ami486_vga_ide 600
ami486_sb16_fd 600
ami486_adlib_fd 600
ami486_sbpro_fd 600
sis496_fd 600
fic_va503p_fd 600
p55va_fd 600
430vx_fd 600
p55tvp4_fd 600
p55t2p4_fd 600
ga686bx_fd 600
p55t2p4_ide 600
p55t2p4_es1371_fd 600
430vx_banshee 600
430vx_cl_banshee 600
430vx_v3_2000 600
430vx_v3_3000 600
loop_ami286 60
loop_ami386dx 60
loop_ami486 60
loop_endeavor 60
loop_p55t2p4 60
loop_p55va 60
loop_430vx 60
loop_vs440fx 60
loop_ga686bx 60
loop_endeavor_vga 60
pmode_ibmat 120
pmode_epson_pcax3 120
pmode_epson_pcax3_rec 120
script_p55t2p4_gus 60
script_p55t2p4_virge 60
script_p55t2p4_mach64 60
script_p55t2p4_millennium 60
script_p55t2p4_voodoo 60
EOF
}

# --- Set-up helpers (SYS: the system directory, MEDIA: the machine's media) ------------------

die() { echo "setup: $*" >&2; exit 1; }
need() { for f; do [ -e "$f" ] || die "missing $f"; done; }

# rom SRC NAME: SRC as the ROM file NAME of the system directory.
rom() {
  need "$1"
  mkdir -p "$(dirname "$SYS/tavo/roms/$2")"
  cp "$1" "$SYS/tavo/roms/$2"
}

# Python helpers for the images the tests build in C++ (tests/integration/*.h).
py() { python3 - "$@"; }

# loop_rom NAME SIZE [plain]: the chipset boards' stand-in BIOS of savestate_test.cpp: every
# 16 bytes a loop that clears chipset register 13h and counts at 500h ("plain": only counts).
loop_rom() {
  mkdir -p "$(dirname "$SYS/tavo/roms/$1")"
  py "$SYS/tavo/roms/$1" "$2" "${3:-}" <<'EOF'
import sys
loop = bytes([0xB0,0x13,0xE6,0x22,0xB0,0x00,0xE6,0x23,0xFF,0x06,0x00,0x05,0xEB,0xF2,0x90,0x90])
if sys.argv[3] == "plain":
    loop = bytes([0xFF,0x06,0x00,0x05,0xEB,0xFA] + [0x90] * 10)
size = int(sys.argv[2], 0)
open(sys.argv[1], "wb").write((loop * (size // 16 + 1))[:size])
EOF
}

# filled NAME SIZE BYTE: a ROM of SIZE bytes of BYTE (stand-in card ROMs).
filled() {
  mkdir -p "$(dirname "$SYS/tavo/roms/$1")"
  py "$SYS/tavo/roms/$1" "$2" "$3" <<'EOF'
import sys
open(sys.argv[1], "wb").write(bytes([int(sys.argv[3], 0)]) * int(sys.argv[2], 0))
EOF
}

xt_roms() {
  rom "$testdata/bios/glabios-xt.rom" genxt/pcxt.rom
  rom "$testdata/fonts/mda.rom" mda.rom
}

# floppy IMAGE: a writable copy of a test floppy as MEDIA/boot.img.
floppy() {
  need "$testdata/floppy/$1"
  cp "$testdata/floppy/$1" "$MEDIA/boot.img"
  chmod u+w "$MEDIA/boot.img"
}

# chain_floppy IMAGE STUB: the floppy booting through the chain boot sector STUB, as
# itest::make_chain_boot_floppy builds it (DOS's boot sector moves to the last sector).
chain_floppy() {
  need "$testdata/floppy/$1" "$2"
  py "$testdata/floppy/$1" "$2" "$MEDIA/boot.img" <<'EOF' || die "cannot chain-boot $1"
import sys
img = bytearray(open(sys.argv[1], "rb").read()); code = open(sys.argv[2], "rb").read()
S = 512
assert len(code) % S == 0 and code[0] == 0xEB and code[1] + 2 == 62
u16 = lambda o: img[o] | img[o + 1] << 8
spc, reserved, fats, root, total, spf, spt = img[13], u16(14), img[16], u16(17), u16(19), u16(22), u16(24)
data = reserved + fats * spf + (root * 32 + S - 1) // S
clusters, last, tail = (total - data) // spc, total - 1, len(code) // S - 1
assert last % spt >= tail
for sector in range(last - tail, last + 1):
    assert sector >= data
    if sector >= data + clusters * spc: continue
    c = 2 + (sector - data) // spc
    at = reserved * S + c * 3 // 2
    assert ((u16(at) >> 4) if c & 1 else (u16(at) & 0xFFF)) == 0
out = bytearray(img)
out[last * S:(last + 1) * S] = img[0:S]
out[(last - tail) * S:last * S] = code[S:]
out[0:S] = code[0:S]
out[3:62] = img[3:62]
open(sys.argv[3], "wb").write(out)
EOF
}

# bochs_cmos NVR|-: the CMOS image of itest::write_bochs_cmos (1.44 MB drive A, 640 KB + 3 MB,
# VGA, boot from floppy) as the machine's CMOS file NVR for the configuration "m".
bochs_cmos() {
  [ "$1" = - ] && return
  mkdir -p "$SYS/tavo/nvr"
  py "$SYS/tavo/nvr/m.$1" <<'EOF'
import sys
c = bytearray(128)
c[0x0A], c[0x0B], c[0x0D], c[0x10], c[0x14], c[0x15], c[0x16] = 0x26, 0x02, 0x80, 0x40, 0x01, 0x80, 0x02
c[0x18] = c[0x31] = 0x0C; c[0x32] = 0x19; c[0x3D] = 0x01
s = sum(c[0x10:0x2E]); c[0x2E], c[0x2F] = s >> 8 & 0xFF, s & 0xFF
open(sys.argv[1], "wb").write(c)
EOF
}

# disk C H S: a blank hard disk image of that geometry as MEDIA/c.img, and its config lines.
disk() {
  truncate -s $(($1 * $2 * $3 * 512)) "$MEDIA/c.img"
  disk_cfg="hdc_fn = $MEDIA/c.img
hdc_sectors = $3
hdc_heads = $2
hdc_cylinders = $1"
}

# xtide_xt NAME: the XT XTIDE BIOS set for the 8-bit XTIDE at 300h/308h (hdd_support.h).
xtide_xt() {
  need "$testdata/bios/xtide-universal-xt.bin"
  mkdir -p "$SYS/tavo/roms"
  py "$testdata/bios/xtide-universal-xt.bin" "$SYS/tavo/roms/$1" <<'EOF' || die "unexpected XTIDE image"
import sys
r = bytearray(open(sys.argv[1], "rb").read())
assert len(r) == 8192 and r[0] == 0x55 and r[1] == 0xAA and r[0x51] == 0 and r[0x52] == 3
r[0x53], r[0x54], r[0x55] = 0x08, 0x03, 0x06
r[-1] = 0; r[-1] = -sum(r) & 0xFF
open(sys.argv[2], "wb").write(r)
EOF
}

# banshee_rom NAME DEVICE: Debian's Banshee VGA BIOS with its PCI device ID set to DEVICE.
banshee_rom() {
  need "$banshee_bios"
  mkdir -p "$(dirname "$SYS/tavo/roms/$1")"
  py "$banshee_bios" "$SYS/tavo/roms/$1" "$2" <<'EOF' || die "no PCI data structure in $banshee_bios"
import sys
d = bytearray(open(sys.argv[1], "rb").read()); dev = int(sys.argv[3], 0)
n = min(len(d), d[2] * 512); p = d[0x18] | d[0x19] << 8
assert d[0:2] == b"\x55\xAA" and d[p:p + 4] == b"PCIR"
d[p + 6], d[p + 7] = dev & 0xFF, dev >> 8
d[n - 1] = 0; d[n - 1] = -sum(d[:n]) & 0xFF
open(sys.argv[2], "wb").write(d)
EOF
}

# script_rom NAME SIZE STEP...: the script-player BIOS (tests/fixtures/script_bios.asm) with
# its script (op,addr,value triples) patched in, repeated to SIZE bytes.
script_rom() {
  local name=$1 size=$2
  shift 2
  need "$fixtures/script_bios.rom"
  mkdir -p "$(dirname "$SYS/tavo/roms/$name")"
  py "$fixtures/script_bios.rom" "$SYS/tavo/roms/$name" "$size" "$@" <<'EOF'
import struct, sys
img = bytearray(open(sys.argv[1], "rb").read())
for i, step in enumerate(sys.argv[4:]):
    op, addr, value = (int(x, 0) for x in step.split(","))
    img[12 * i:12 * i + 12] = struct.pack("<BBHII", op, 0, 0, addr, value)
size = int(sys.argv[3], 0)
open(sys.argv[2], "wb").write((img * (size // len(img) + 1))[:size])
EOF
}
# A PCI card's memory decoding at E0000000h (and E1000000h): find, BAR0, BAR1, command.
pci_enable() { echo "7,$(($2 << 16 | $1)),0 8,0x10,0xE0000000 8,0x14,0xE1000000 8,0x04,7"; }

# cfg LINES: MEDIA/m.cfg, the machine's configuration (the content of both runs).
cfg() {
  printf 'enable_sync = 0\ncpu_manufacturer = 0\ndisc_b = \ndrive_b_type = 0\n%s\n' "$1" > "$MEDIA/m.cfg"
}
fd_cfg() { echo "disc_a = $MEDIA/boot.img
drive_a_type = $1"; }
nofd_cfg="disc_a = 
drive_a_type = 0"

# --- The machines -------------------------------------------------------------------------

# xt CPU GFX FLOPPY|- EXTRA: the generic XT clone on GLaBIOS (floppy_boot, video_boot,
# xt_clock, sound_chips tests).
xt() {
  xt_roms
  local media=$nofd_cfg
  case $3 in
    -) ;;
    *720K*) floppy "$3"; media=$(fd_cfg 4) ;;
    *) floppy "$3"; media=$(fd_cfg 1) ;;
  esac
  cfg "model = genxt
cpu = $1
fpu = none
gfxcard = $2
mem_size = 640
cpu_use_dynarec = 0
$media
${4:-}"
}

# bochs_at MODEL ROM NVR CPU FPU GFX DYNAREC FLOPPY(chain|ide13|-) [EXTRA]: an ISA AT board on
# the Bochs legacy BIOS (at_floppy_boot, vga_boot, fpu_bios, hdd_at_boot tests).
bochs_at() {
  rom "$bochs" "$2"
  bochs_cmos "$3"
  local media=$nofd_cfg
  case $8 in
    chain) chain_floppy freedos-boot-1.4MB.img "$fixtures/bootstub/bootstub.bin"; media=$(fd_cfg 5) ;;
    ide13) chain_floppy freedos-boot-1.4MB.img "$fixtures/bootstub/ide13.bin"; media=$(fd_cfg 5) ;;
  esac
  [ "$6" = vga ] && rom "$fixtures/tavo_vgabios.bin" ibm_vga.bin
  [ "$6" = cga ] && rom "$testdata/fonts/mda.rom" mda.rom
  cfg "model = $1
cpu = $4
fpu = $5
gfxcard = $6
mem_size = 4096
cpu_use_dynarec = $7
$media
${9:-}"
}

# seabios MODEL ROM IMAGE CPU GFX FLOPPY(yes|no) [EXTRA]: a PCI board on the test data's
# SeaBIOS (seabios_boot, banshee_vga_bios tests).
seabios() {
  rom "$testdata/bios/$3" "$2"
  local media=$nofd_cfg
  [ "$6" = yes ] && { floppy freedos-boot-1.4MB.img; media=$(fd_cfg 5); }
  [ "$5" = cga ] && rom "$testdata/fonts/mda.rom" mda.rom
  cfg "model = $1
cpu = $4
fpu = none
gfxcard = $5
mem_size = 16384
cpu_use_dynarec = 0
$media
${7:-}"
}

# board MODEL GFX DYNAREC MEM [EXTRA]: the configuration of a board on a stand-in ROM.
board() {
  cfg "model = $1
cpu = 0
fpu = none
gfxcard = $2
mem_size = $4
cpu_use_dynarec = $3
$nofd_cfg
${5:-}"
}

# loop MODEL FILE:SIZE...: a chipset board on the counting stand-in (savestate_test).
loop() {
  local model=$1 f
  shift
  for f; do loop_rom "${f%%:*}" "${f##*:}"; done
  board "$model" none 0 8192
}

# pmode MODEL EVEN ODD DYNAREC: the protected-mode test ROM as an AT board's BIOS pair.
pmode() {
  rom "$fixtures/pmode_rom/pmode_even.bin" "$2"
  rom "$fixtures/pmode_rom/pmode_odd.bin" "$3"
  board "$1" none "$4" 1024
}

# script GFX CARDROM SIZE EXTRA STEP...: the p55t2p4 on the script-player BIOS with a card.
script() {
  local gfx=$1 card=$2 size=$3 extra=$4
  shift 4
  script_rom p55t2p4/0207_j2.bin 0x20000 "$@"
  filled "$card" "$size" 0
  board p55t2p4 "$gfx" 0 8192 "$extra"
}

# shellcheck disable=SC2046  # the steps pci_enable prints are meant to split into arguments
setup() {
  case $1 in
    xt_cga_fd360) xt 0 cga freedos-boot-360K.img ;;
    xt_cga_fd720) xt 0 cga freedos-boot-720K.img ;;
    xt_16mhz_fd360) xt 5 cga freedos-boot-360K.img ;;
    xt_mda) xt 0 mda - ;;
    xt_hercules) xt 0 hercules - ;;
    xt_vga_fd360) xt 0 vga freedos-boot-360K.img; rom "$fixtures/tavo_vgabios.bin" ibm_vga.bin ;;
    xt_xtide_fd360)
      xtide_xt ide_xt.bin
      disk 80 16 63
      xt 0 cga freedos-boot-360K.img "hdd_controller = xtide
$disk_cfg" ;;
    xt_ssi2001_fd360) xt 0 cga freedos-boot-360K.img "ssi2001 = 1" ;;
    xt_mmb_fd360) xt 0 cga freedos-boot-360K.img "sndcard = mmb" ;;
    # Sound cards beside the tests' machines, for the sound and device sections of the state.
    xt_sb_fd360) xt 0 cga freedos-boot-360K.img "sndcard = sb" ;;
    xt_cga) xt 0 cga - ;;
    xt_crtc0_cga | xt_crtc0_mda)
      local gfx=${1#xt_crtc0_}
      xt 0 "$gfx" -
      rom "$fixtures/crtc_zero_$([ "$gfx" = cga ] && echo 3D4h || echo 3B4h).rom" genxt/pcxt.rom ;;
    ami486_fd) bochs_at ami486 ami486/ami486.bin ami486.nvr 0 none none 0 chain ;;
    ami386dx_fd) bochs_at ami386dx ami386dx/opt495sx.ami ami386dx_opti495.nvr 0 none none 0 chain ;;
    dtk386_fd) bochs_at dtk386 dtk386/3cto001.bin dtk386.nvr 0 none none 0 chain ;;
    ami386_fd) bochs_at ami386 ami386/ami386.bin ami386.nvr 0 none none 0 chain ;;
    dtk386_fd_rec) bochs_at dtk386 dtk386/3cto001.bin dtk386.nvr 0 none none 1 chain ;;
    ami386dx_fd_rec) bochs_at ami386dx ami386dx/opt495sx.ami ami386dx_opti495.nvr 0 none none 1 chain ;;
    ami486_vga_fd) bochs_at ami486 ami486/ami486.bin ami486.nvr 0 none vga 0 chain ;;
    ami386dx_vga_fd_rec) bochs_at ami386dx ami386dx/opt495sx.ami ami386dx_opti495.nvr 0 none vga 1 chain ;;
    # fpu_bios: the CMOS is the core's own, so no CMOS file.
    ami486_fpu) bochs_at ami486 ami486/ami486.bin - 6 builtin cga 0 - ;;
    ami386dx_387_rec) bochs_at ami386dx ami386dx/opt495sx.ami - 3 387 cga 1 - ;;
    ami386dx_nofpu) bochs_at ami386dx ami386dx/opt495sx.ami - 3 none cga 0 - ;;
    ami486_vga_ide)
      disk 948 5 17
      bochs_at ami486 ami486/ami486.bin ami486.nvr 0 none vga 0 ide13 "hdd_controller = ide
$disk_cfg" ;;
    ami486_sb16_fd) bochs_at ami486 ami486/ami486.bin ami486.nvr 0 none none 0 chain "sndcard = sb16" ;;
    ami486_adlib_fd) bochs_at ami486 ami486/ami486.bin ami486.nvr 0 none none 0 chain "sndcard = adlib" ;;
    ami486_sbpro_fd) bochs_at ami486 ami486/ami486.bin ami486.nvr 0 none none 0 chain "sndcard = sbprov2" ;;
    sis496_fd) seabios sis496 sis496/sis496-1.awa seabios-pci-128k.bin 12 cga yes ;;
    fic_va503p_fd) seabios fic_va503p fic_va503p/je4333.bin seabios-pci-128k.bin 0 cga yes ;;
    p55va_fd) seabios p55va p55va/va021297.bin seabios-pci-128k.bin 0 cga yes ;;
    430vx_fd) seabios 430vx 430vx/55xwuq0e.bin seabios-pci-128k.bin 0 cga yes ;;
    p55tvp4_fd) seabios p55tvp4 p55tvp4/tv5i0204.awd seabios-pci-128k.bin 0 cga yes ;;
    p55t2p4_fd) seabios p55t2p4 p55t2p4/0207_j2.bin seabios-pci-128k.bin 0 cga yes ;;
    ga686bx_fd) seabios ga686bx ga686bx/6BX.F2a seabios-pci-256k.bin 0 cga yes ;;
    p55t2p4_ide)
      disk 948 5 17
      seabios p55t2p4 p55t2p4/0207_j2.bin seabios-pci-128k.bin 0 cga yes "hdd_controller = ide
$disk_cfg" ;;
    p55t2p4_es1371_fd) seabios p55t2p4 p55t2p4/0207_j2.bin seabios-pci-128k.bin 0 cga yes "sndcard = es1371" ;;
    430vx_banshee) banshee_rom pci_sg.rom 0x0003 ;;&
    430vx_cl_banshee) banshee_rom blasterpci.rom 0x0003 ;;&
    430vx_v3_2000) banshee_rom voodoo3_2000/2k11sd.rom 0x0005 ;;&
    430vx_v3_3000) banshee_rom voodoo3_3000/3k12sd.rom 0x0005 ;;&
    430vx_banshee | 430vx_cl_banshee | 430vx_v3_2000 | 430vx_v3_3000)
      rom "$banshee_bios" ibm_vga.bin
      seabios 430vx 430vx/55xwuq0e.bin seabios-pci-128k.bin 0 "${1#430vx_}" no ;;
    loop_ami286) loop ami286 ami286/amic206.bin:0x10000 ;;
    loop_ami386dx) loop ami386dx ami386dx/opt495sx.ami:0x10000 ;;
    loop_ami486) loop ami486 ami486/ami486.bin:0x10000 ;;
    loop_endeavor) loop endeavor endeavor/1006cb0_.bio:0x10080 endeavor/1006cb0_.bi1:0xd080 ;;
    loop_p55t2p4) loop p55t2p4 p55t2p4/0207_j2.bin:0x20000 ;;
    loop_p55va) loop p55va p55va/va021297.bin:0x20000 ;;
    loop_430vx) loop 430vx 430vx/55xwuq0e.bin:0x20000 ;;
    loop_vs440fx)
      loop vs440fx vs440fx/1018CS1_.BIO:0x10080 vs440fx/1018CS1_.BI1:0x10080 vs440fx/1018CS1_.BI2:0x10080 \
        vs440fx/1018CS1_.BI3:0xa080 vs440fx/1018CS1_.RCV:0x4080 ;;
    loop_ga686bx) loop ga686bx ga686bx/6BX.F2a:0x40000 ;;
    loop_endeavor_vga)
      loop endeavor endeavor/1006cb0_.bio:0x10080 endeavor/1006cb0_.bi1:0xd080
      filled ibm_vga.bin 0x8000 0xCB  # RETF
      board endeavor vga 0 8192 ;;
    pmode_ibmat) pmode ibmat ibmat/62x0820.u27 ibmat/62x0821.u47 0 ;;
    pmode_epson_pcax3) pmode epson_pcax3 epson_pcax3/EVAX3 epson_pcax3/ODAX3 0 ;;
    pmode_epson_pcax3_rec) pmode epson_pcax3 epson_pcax3/EVAX3 epson_pcax3/ODAX3 1 ;;
    # GUS at 240h: a looping volume ramp; the PCI cards: memory decoding on.
    script_p55t2p4_gus)
      script none ibm_vga.bin 0x8000 "gus = 1" 1,0x343,0x4C 1,0x345,0x03 1,0x342,1 1,0x343,0x07 1,0x345,0xF0 \
        1,0x343,0x08 1,0x345,0x10 1,0x343,0x06 1,0x345,0x3F 1,0x343,0x0D 1,0x345,0x08 ;;
    script_p55t2p4_virge) script stealth3d_2000 s3virge.bin 0x8000 "" $(pci_enable 0x5333 0x5631) 1,0x3C2,0x63 ;;
    script_p55t2p4_mach64) script mach64vt2 atimach64vt2pci.bin 0x8000 "" $(pci_enable 0x1002 0x5654) ;;
    script_p55t2p4_millennium) script millennium matroxisstormr2.BIN 0x8000 "" $(pci_enable 0x102B 0x0519) ;;
    script_p55t2p4_voodoo) script none ibm_vga.bin 0x8000 "voodoo = 1" $(pci_enable 0x121A 0x0001) ;;
    *) die "unknown machine $1" ;;
  esac
}

# run_one CORE OUTDIR NAME FRAMES: set the machine up, save after FRAMES, load and save again.
run_one() {
  local core=$1 out=$2 name=$3 frames=$4
  local work=$out/work/$name limit=${STATE_TIMEOUT:-300}
  rm -rf "$work"
  mkdir -p "$work/sys" "$work/media"
  SYS=$work/sys MEDIA=$work/media
  local res=$out/$name.result
  if ! (setup "$name") 2> "$work/setup.log"; then
    echo "$name - - - SETUP-FAILED $(tail -1 "$work/setup.log")" > "$res"
    return
  fi
  rm -f "$out/$name.a" "$out/$name.b" "$out/$name.ab.txt"
  timeout "$limit" "$headless" --core "$core" --system "$SYS" --frames "$frames" --print-screen \
    --save-state "$out/$name.a" "$MEDIA/m.cfg" > "$work/run-a.out" 2> "$work/run-a.err"
  local st=$?
  if [ $st -eq 2 ] && grep -q 'the core could not save its state' "$work/run-a.err"; then
    # The core's supported-configuration check said no: a device or the board has no state.
    local why
    why=$(grep -m1 -o 'the device .* cannot be saved' "$work/run-a.err" || echo "the board or a setting cannot be saved")
    echo "$name - - - refused $why" > "$res"
    return
  fi
  if [ $st -ne 0 ] || [ ! -s "$out/$name.a" ]; then
    echo "$name - - - SAVE-FAILED status $st" > "$res"
    return
  fi
  timeout "$limit" "$headless" --core "$core" --system "$SYS" --frames 0 --load-state "$out/$name.a" \
    --save-state "$out/$name.b" "$MEDIA/m.cfg" > "$work/run-b.out" 2> "$work/run-b.err"
  st=$?
  local size ha hb=- verdict
  size=$(stat -c %s "$out/$name.a")
  ha=$(sha256sum < "$out/$name.a" | cut -c1-64)
  if [ $st -ne 0 ] || [ ! -s "$out/$name.b" ]; then
    verdict="LOAD-FAILED(status $st)"
  else
    hb=$(sha256sum < "$out/$name.b" | cut -c1-64)
    if [ "$ha" = "$hb" ]; then
      verdict=same
    else
      # Where: the sections of the differing runs (the closing checksum always follows).
      "$tree/tools/state_diff.sh" --bytes "$out/$name.a" "$out/$name.b" > "$out/$name.ab.txt"
      verdict="DIFFERENT $(grep -o '([A-Z]*+' "$out/$name.ab.txt" | tr -d '(+' | sort -u | tr '\n' ' ')"
    fi
  fi
  echo "$name $size $ha $hb $verdict" > "$res"
}

if [ "${1:-}" = --list ]; then
  machines
  exit 0
fi
if [ "${1:-}" = --one ]; then
  run_one "$2" "$3" "$4" "$5"
  exit 0
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 CORE OUTDIR [REGEX] | --list" >&2
  exit 1
fi
core=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
filter=${3:-.}
[ -x "$headless" ] || { echo "no tavo-headless at $headless (build the tavo-headless target)" >&2; exit 1; }
[ -f "$core" ] || { echo "no core at $core" >&2; exit 1; }
for f in "$fixtures/tavo_vgabios.bin" "$fixtures/bootstub/bootstub.bin" "$fixtures/bootstub/ide13.bin" \
  "$fixtures/pmode_rom/pmode_even.bin" "$fixtures/script_bios.rom"; do
  [ -f "$f" ] || echo "note: $f is missing (build tavo_test_fixtures tavo_bootstub tavo_ide13_stub" \
    "pmode_rom_images tavo_script_bios): the machines that need it report SETUP-FAILED" >&2
done

start=$(date +%s)
list=$(machines | grep -E "^[^ ]*($filter)[^ ]* " || true)
[ -n "$list" ] || { echo "no machine matches $filter" >&2; exit 1; }
echo "$list" | xargs -P "${STATE_JOBS:-6}" -L 1 bash "${BASH_SOURCE[0]}" --one "$core" "$out"
printf '%-26s %9s %-64s %-64s %s\n' machine size sha256-a sha256-b a==b
bad=0
while read -r name _; do
  read -r n size ha hb verdict note < "$out/$name.result"
  printf '%-26s %9s %-64s %-64s %s\n' "$n" "$size" "$ha" "$hb" "$verdict${note:+ $note}"
  case $verdict in same | DIFFERENT | refused) ;; *) bad=1 ;; esac
done <<< "$list"
echo "core $core, $(echo "$list" | wc -l) machines, $(($(date +%s) - start)) s; logs and screens in $out/work/<machine>"
exit $bad
