// The empty CD-ROM back end answers every operation as a drive without a medium.
#include "storage/cdrom_null.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Installs the null back end and calls through its table to show that queries answer as for an
// empty drive, commands do nothing and the audio callback gives silence.
TEST(EmptyDrive, AnswersWithEmptyResults)
{
    // Cleared first, so that the next check proves the open call installs the table.
    atapi = nullptr;
    EXPECT_EQ(cdrom_null_open(123), 0);
    ASSERT_EQ(atapi, &null_atapi);
    uint8_t b[16];
    // The fill value shows at the end that the calls left the buffer's first byte alone.
    memset(b, 0xEE, sizeof(b));
    EXPECT_EQ(atapi->ready(), 0);
    EXPECT_EQ(atapi->medium_changed(), 0);
    EXPECT_EQ(atapi->readtoc(b, 1, 0, 16, 0), 0);
    EXPECT_EQ(atapi->readtoc_session(b, 0, 16), 0);
    EXPECT_EQ(atapi->readtoc_raw(b, 16), 0);
    EXPECT_EQ(atapi->getcurrentsubchannel(b, 0), 0x13);
    EXPECT_EQ(atapi->readsector(b, 0, 1), 0);
    EXPECT_EQ(atapi->size(), 0u);
    EXPECT_EQ(atapi->status(), CD_STATUS_EMPTY);
    EXPECT_EQ(atapi->is_track_audio(0, 0), 0);
    atapi->playaudio(0, 100, 0);
    atapi->seek(5);
    atapi->pause();
    atapi->resume();
    atapi->stop();
    atapi->load();
    atapi->eject();
    atapi->readsector_raw(b, 0);
    atapi->exit();
    EXPECT_EQ(b[0], 0xEE); // nothing written
    EXPECT_EQ(atapi->status(), CD_STATUS_EMPTY);

    // Filled with 3, so the zeros must come from the callback.
    std::vector<int16_t> out(50, 3);
    cdrom_null_audio_callback(out.data(), 50);
    EXPECT_EQ(out, std::vector<int16_t>(50, 0));
}

} // namespace
