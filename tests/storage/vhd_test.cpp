// VHD images made by qemu-img: fixed and dynamic images open with their own geometry, guest
// writes read back and leave an image that qemu-img finds identical to a raw mirror; damaged
// images are refused with a message.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/hdd_image.h"
#include "storage/vhd.h"
#include "storage/hdd_support.h"

using namespace hdd_test;

namespace {

// Multi-byte VHD fields are big-endian. The first byte is widened before its shift because a plain
// int would run into the sign bit for values from 80h up.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put_be32(uint8_t *p, uint32_t v)
{
    // The shifts run 24, 16, 8, 0, so the highest byte lands first: 0x00FFFFFF becomes 00 FF FF
    // FF.
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

void patch(const std::string &path, int64_t offset, const std::vector<uint8_t> &bytes)
{
    // Mode "rb+" overwrites in place and keeps the rest of the file; "wb" would empty it. The
    // ASSERT below returns only from patch, so after a failed open the calling test still runs on.
    FILE *f = fopen(path.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    fseeko(f, offset, SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

int64_t file_size(const std::string &path) { return int64_t(fs::file_size(path)); }

// Rewrites the checksum of the 512-byte footer (or 1024-byte dynamic header) at offset.
void fix_checksum(const std::string &path, int64_t offset, int len, int field)
{
    std::vector<uint8_t> b = file_bytes(path, offset, size_t(len));
    uint32_t sum = 0;
    // The checksum is the ones' complement of the byte sum, taken without the four checksum bytes
    // themselves. A sum of 0x1234 is stored as FF FF ED CB.
    for (int i = 0; i < len; i++)
        if (i < field || i >= field + 4)
            sum += b[size_t(i)];
    std::vector<uint8_t> c(4);
    put_be32(c.data(), ~sum);
    patch(path, offset + field, c);
}

// The parameter is the qemu-img subformat. Tests load into img, and TearDown closes it while dir
// still exists; hdd_close therefore also runs on a record whose image was refused or never loaded.
class Vhd : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (!tool_available("qemu-img"))
            GTEST_SKIP() << "needs qemu-img (qemu-utils)";
    }
    void TearDown() override { hdd_close(&img); }

    // A new VHD of the subformat; empty string on failure.
    std::string create(const std::string &name, const char *subformat, const char *size = "8M")
    {
        std::string path = dir / name, out;
        // EXPECT is used because ASSERT cannot return from a function with a result. Callers have
        // to check for the empty string before they use the path.
        int rc = run(std::string("qemu-img create -q -f vpc -o subformat=") + subformat + " '" + path + "' " + size, &out);
        EXPECT_EQ(rc, 0) << out;
        return rc ? "" : path;
    }
    // Returns what the loader printed while opening the file. It is static and takes the record,
    // so a test can load into one of its own. Each capture has to end before the next begins, as
    // gtest allows one at a time.
    static std::string open_log(hdd_file_t *f, const std::string &path)
    {
        testing::internal::CaptureStdout();
        hdd_load_ext(f, path.c_str(), 17, 4, 10, 0);
        return testing::internal::GetCapturedStdout();
    }

    ScratchDir dir;
    hdd_file_t img{};
};

// Every guest write goes to the VHD and, through stdio, to a raw mirror. At the end qemu-img and
// then the emulator's own reader compare the two, which also covers sectors the test never
// touched.
TEST_P(Vhd, GuestWritesMatchARawMirror)
{
    std::string vhd = create("disk.vhd", GetParam());
    ASSERT_FALSE(vhd.empty());
    // The footer is the last 512 bytes of the file. Bytes 56-57 hold the cylinders, 58 the heads
    // and 59 the sectors per track, so the expected geometry comes from the image itself.
    std::vector<uint8_t> footer = file_bytes(vhd, file_size(vhd) - 512, 512);
    int cyl = footer[56] << 8 | footer[57], heads = footer[58], spt = footer[59];

    hdd_load_ext(&img, vhd.c_str(), 17, 4, 10, 0); // the configured geometry is not used
    ASSERT_NE(img.file, nullptr);
    EXPECT_EQ(img.img_type, HDD_IMAGE_VHD);
    EXPECT_EQ(img.tracks, cyl);
    EXPECT_EQ(img.hpc, heads);
    EXPECT_EQ(img.spt, spt);
    int64_t n = img.sectors;
    ASSERT_EQ(n, int64_t(cyl) * heads * spt);
    // Keeps the fixed writes below, which reach sector 8191, inside the disk and apart from the
    // ones counted back from n.
    ASSERT_GT(n, 8200);

    std::string raw = dir / "mirror.img";
    ASSERT_EQ(run("qemu-img create -q -f raw '" + raw + "' " + std::to_string(n * 512)), 0);
    FILE *mirror = fopen(raw.c_str(), "rb+");
    ASSERT_NE(mirror, nullptr);

    // With qemu-img's default 2 MB blocks, a block holds 4096 sectors. The writes at 4095 and 4090
    // therefore cross from block 0 into block 1, and 8191 is the last sector of block 1. The
    // fourth write also covers the sectors of the third again.
    struct Write {
        int64_t first, count;
    } writes[] = {{0, 1}, {1, 3}, {4095, 2}, {4090, 12}, {8191, 1}, {n - 1, 1}, {n - 3, 2}, {6000, 40}};
    for (const Write &w : writes) {
        std::vector<uint8_t> data;
        for (int64_t s = 0; s < w.count; s++) {
            // The seed depends on the write, not just on the sector. Sector 4095 first gets
            // pattern 4095 * 3 = 12285 and then, from the write at 4090, 4090 * 3 + 5 = 12275. The
            // mirror has to take the writes in the same order.
            std::vector<uint8_t> p = sector_pattern(w.first * 3 + s);
            data.insert(data.end(), p.begin(), p.end());
        }
        EXPECT_EQ(hdd_write_sectors(&img, w.first, w.count, data.data()), HDD_OK) << w.first;
        std::vector<uint8_t> back(data.size());
        EXPECT_EQ(hdd_read_sectors(&img, w.first, w.count, back.data()), HDD_OK);
        EXPECT_EQ(back, data) << w.first;
        fseeko(mirror, w.first * 512, SEEK_SET);
        fwrite(data.data(), 1, data.size(), mirror);
    }
    // Zeroing inside written blocks and in a block never written.
    EXPECT_EQ(hdd_format_sectors(&img, 6010, 5), HDD_OK);
    // No write above touched sectors 2000-2004, so the mirror is still zero there and needs no
    // matching write.
    EXPECT_EQ(hdd_format_sectors(&img, 2000, 5), HDD_OK);
    std::vector<uint8_t> zero(5 * 512, 0);
    fseeko(mirror, 6010 * 512, SEEK_SET);
    fwrite(zero.data(), 1, zero.size(), mirror);
    // Closing flushes stdio's buffer; qemu-img reads the file by its path and would otherwise miss
    // the latest writes.
    fclose(mirror);
    // Past the end: what fits moves, the result says the rest did not.
    std::vector<uint8_t> two(1024, 0xEE);
    // Sector n - 1 exists and n does not: the first half of the buffer must be filled although the
    // call reports a refusal.
    EXPECT_EQ(hdd_read_sectors(&img, n - 1, 2, two.data()), HDD_ERR_REFUSED);
    EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + 512), sector_pattern((n - 1) * 3));
    EXPECT_EQ(hdd_read_sectors(&img, -1, 1, two.data()), HDD_ERR_REFUSED);
    // The image is closed before qemu-img opens it, and img is free for the second load below.
    hdd_close(&img);

    std::string out;
    // qemu-img compare exits with 0 only when the contents are identical.
    EXPECT_EQ(run("qemu-img compare -q -f raw -F vpc '" + raw + "' '" + vhd + "'", &out), 0) << out;
    // And once more through our own reader.
    hdd_load_ext(&img, vhd.c_str(), 0, 0, 0, 1);
    ASSERT_NE(img.file, nullptr);
    std::vector<uint8_t> all(size_t(n) * 512), want = file_bytes(raw, 0, size_t(n) * 512);
    EXPECT_EQ(hdd_read_sectors(&img, 0, n, all.data()), HDD_OK);
    EXPECT_TRUE(all == want);
}

TEST_P(Vhd, ConvertedImageReadsLikeTheRawOne)
{
    // The source has 8692 sectors, and sector s carries sector_pattern(s). That is a little over
    // two 4096-sector blocks, so the third block is only partly filled.
    std::string raw = make_raw(dir / "src.img", 8192 + 500);
    std::string vhd = dir / "conv.vhd", out;
    ASSERT_EQ(run(std::string("qemu-img convert -q -f raw -O vpc -o subformat=") + GetParam() + " '" + raw + "' '" + vhd + "'", &out), 0) << out;
    hdd_load_ext(&img, vhd.c_str(), 0, 0, 0, 0);
    ASSERT_NE(img.file, nullptr);
    std::vector<uint8_t> buf(512);
    ASSERT_GE(img.sectors, 8192 + 500); // the geometry may round the size up
    // 4095 and 4096 lie on both sides of a block boundary and 8691 is the last source sector. The
    // final sector of the image is either that one or padding, which has to read as zeros.
    for (int64_t s : {int64_t(0), int64_t(1), int64_t(4095), int64_t(4096), int64_t(8691), img.sectors - 1}) {
        EXPECT_EQ(hdd_read_sectors(&img, s, 1, buf.data()), HDD_OK);
        EXPECT_EQ(buf, s < 8692 ? sector_pattern(s) : std::vector<uint8_t>(512, 0)) << s;
    }
}

TEST_P(Vhd, BadFooterChecksumIsRefused)
{
    std::string vhd = create("bad.vhd", GetParam());
    ASSERT_FALSE(vhd.empty());
    std::vector<uint8_t> b = file_bytes(vhd, file_size(vhd) - 512 + 28, 1);
    // XOR with a nonzero value changes the byte whatever it held, so the stored sum no longer
    // fits. Only the footer at the end is touched; the copy at the start of a dynamic image stays
    // intact and must not rescue the file.
    patch(vhd, file_size(vhd) - 512 + 28, {uint8_t(b[0] ^ 0x5A)});
    std::string log = open_log(&img, vhd);
    EXPECT_EQ(img.file, nullptr);
    EXPECT_NE(log.find("Cannot open VHD file"), std::string::npos) << log;
    EXPECT_NE(log.find("checksum"), std::string::npos) << log;
}

TEST_P(Vhd, DifferencingDisksAreRefused)
{
    std::string vhd = create("diff.vhd", GetParam());
    ASSERT_FALSE(vhd.empty());
    int64_t foot = file_size(vhd) - 512;
    std::vector<uint8_t> t(4);
    // Type 4 in footer bytes 60-63 marks a differencing disk. The checksum at 64 is rebuilt
    // afterwards, otherwise the file would be refused for its checksum and the type check never
    // reached.
    put_be32(t.data(), 4);
    patch(vhd, foot + 60, t);
    fix_checksum(vhd, foot, 512, 64);
    std::string log = open_log(&img, vhd);
    EXPECT_EQ(img.file, nullptr);
    EXPECT_NE(log.find("unsupported VHD disk type"), std::string::npos) << log;
}

// Runs each TEST_P above twice, index 0 with "dynamic" and index 1 with "fixed".
INSTANTIATE_TEST_SUITE_P(Subformats, Vhd, ::testing::Values("dynamic", "fixed"));

// These tests use TEST_F: they run once, have no parameter and must not call GetParam.
class DynamicVhd : public Vhd {
protected:
    // A dynamic image with two blocks written; the offsets of its BAT.
    std::string written(int64_t *bat_offset)
    {
        std::string vhd = create("dyn.vhd", "dynamic");
        if (vhd.empty())
            return vhd;
        hdd_file_t f{};
        hdd_load_ext(&f, vhd.c_str(), 0, 0, 0, 0);
        std::vector<uint8_t> s = sector_pattern(1);
        hdd_write_sectors(&f, 0, 1, s.data());
        // Sector 5000 lies in the second 4096-sector block, so two entries of the table are in
        // use.
        hdd_write_sectors(&f, 5000, 1, s.data());
        hdd_close(&f);
        // Read only after the writes and the close, because added blocks move the footer to a new
        // end of file. Its bytes 16-23 give the offset of the dynamic header, whose own bytes
        // 16-23 give the offset of the BAT.
        std::vector<uint8_t> foot = file_bytes(vhd, file_size(vhd) - 512, 512);
        int64_t hdr = (int64_t(be32(&foot[16])) << 32) | be32(&foot[20]);
        std::vector<uint8_t> h = file_bytes(vhd, hdr, 1024);
        *bat_offset = (int64_t(be32(&h[16])) << 32) | be32(&h[20]);
        return vhd;
    }
};

TEST_F(DynamicVhd, BlockTableOutsideTheFileIsRefused)
{
    if (!tool_available("qemu-img"))
        GTEST_SKIP() << "needs qemu-img (qemu-utils)";
    int64_t bat = 0;
    std::string vhd = written(&bat);
    ASSERT_FALSE(vhd.empty());
    // Table entries count 512-byte sectors. 0x00FFFFFF points about 8 GB into a file of a few
    // megabytes. The second entry starts two sectors before the end, where just one sector is left
    // ahead of the footer.
    struct Case {
        uint32_t entry;
        const char *what;
    } cases[] = {{0x00FFFFFFu, "far beyond the end"}, {uint32_t(file_size(vhd) / 512 - 2), "overlapping the footer"}};
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so the entry damaged before does not carry over.
        std::string copy = dir / "copy.vhd";
        fs::copy_file(vhd, copy, fs::copy_options::overwrite_existing);
        std::vector<uint8_t> e(4);
        put_be32(e.data(), c.entry);
        // Replaces the entry of block 0. The header checksum does not cover the table, so nothing
        // needs rebuilding.
        patch(copy, bat, e);
        hdd_file_t f{};
        std::string log = open_log(&f, copy);
        EXPECT_EQ(f.file, nullptr) << c.what;
        EXPECT_NE(log.find("block table points outside the file"), std::string::npos) << c.what << ": " << log;
        hdd_close(&f);
    }
}

TEST_F(DynamicVhd, TruncatedFileIsRefused)
{
    if (!tool_available("qemu-img"))
        GTEST_SKIP() << "needs qemu-img (qemu-utils)";
    int64_t bat = 0;
    std::string vhd = written(&bat);
    ASSERT_FALSE(vhd.empty());
    // The first cut removes exactly the footer, the second also the end of the last block. The
    // third leaves 1536 bytes: the 512-byte footer copy and the 1024-byte header, with no block
    // table.
    for (int64_t cut : {int64_t(512), int64_t(4096), file_size(vhd) - 1536}) {
        std::string copy = dir / "cut.vhd";
        fs::copy_file(vhd, copy, fs::copy_options::overwrite_existing);
        fs::resize_file(copy, uint64_t(file_size(vhd) - cut));
        hdd_file_t f{};
        std::string log = open_log(&f, copy);
        EXPECT_EQ(f.file, nullptr) << cut;
        EXPECT_NE(log.find("Cannot open VHD file"), std::string::npos) << cut << ": " << log;
        hdd_close(&f);
    }
}

TEST_F(DynamicVhd, BadHeaderChecksumIsRefused)
{
    if (!tool_available("qemu-img"))
        GTEST_SKIP() << "needs qemu-img (qemu-utils)";
    std::string vhd = create("hdr.vhd", "dynamic");
    ASSERT_FALSE(vhd.empty());
    // The header follows the 512-byte footer copy, and its block size is at 32. The footers stay
    // valid, so the message has to name the header.
    patch(vhd, 512 + 32, {0x00, 0x00, 0x10, 0x00}); // block size changed, checksum not
    std::string log = open_log(&img, vhd);
    EXPECT_EQ(img.file, nullptr);
    EXPECT_NE(log.find("dynamic disk header checksum"), std::string::npos) << log;
}

TEST(VhdRecognition, OnlyFilesWithAFooter)
{
    ScratchDir dir;
    std::string raw = make_raw(dir / "plain.img", 4);
    FILE *f = fopen(raw.c_str(), "rb");
    EXPECT_FALSE(mvhd_file_is_vhd(f));
    fclose(f);
    // Eight bytes hold the footer's cookie but are far too short for a footer. This gives
    // MVHD_ERR_NOT_VHD, while a file that cannot be opened gives MVHD_ERR_FILE.
    std::string tiny = dir / "tiny.vhd";
    FILE *t = fopen(tiny.c_str(), "wb");
    fwrite("conectix", 1, 8, t);
    fclose(t);
    int err = 0;
    EXPECT_EQ(mvhd_open(tiny.c_str(), 1, &err), nullptr);
    EXPECT_EQ(err, MVHD_ERR_NOT_VHD);
    EXPECT_EQ(mvhd_open((dir / "missing.vhd").c_str(), 1, &err), nullptr);
    EXPECT_EQ(err, MVHD_ERR_FILE);
}

} // namespace
