#pragma once
// CD image files: a CUE sheet describing raw track files, or one ISO-style image whose
// sector format is found by probing for the primary volume descriptor. The files are only
// read. Every read is bounded by its track file: nothing outside a file is ever returned.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Minute, second, frame of an absolute frame address.
struct SMSF {
    uint8_t minute;
    uint8_t second;
    uint8_t frame;
};
SMSF frames_to_smsf(int frames);

// The abstract CD interface.
class CDROM_Interface {
public:
    virtual ~CDROM_Interface() = default;
    virtual bool SetDevice(const char *path, int forceCD) = 0;
    virtual bool GetUPC(unsigned char &attr, char *upc) = 0;
    virtual bool GetAudioTracks(int &stTrack, int &end, SMSF &leadOut) = 0;
    virtual bool GetAudioTrackInfo(int track, int &number, SMSF &start, unsigned char &attr) = 0;
    virtual bool GetAudioSub(int sector, unsigned char &attr, unsigned char &track, unsigned char &index,
                             SMSF &relPos, SMSF &absPos) = 0;
    virtual bool GetMediaTrayStatus(bool &mediaPresent, bool &mediaChanged, bool &trayOpen) = 0;
    virtual bool ReadSectors(uint8_t *buffer, bool raw, int sector, int num) = 0;
    virtual bool LoadUnloadMedia(bool unload) = 0;
    virtual void InitNewMedia() {}
};

class CDROM_Interface_Image : public CDROM_Interface {
public:
    // The source of a track's bytes.
    class TrackFile {
    public:
        // count bytes at byte seek into buffer; false when any of them lies outside the file.
        virtual bool read(uint8_t *buffer, int64_t seek, int count) = 0;
        // The file size in bytes, -1 when unknown.
        virtual int64_t getLength() = 0;
        virtual ~TrackFile() = default;
    };

    // A host file opened for binary reading, held open for the life of the object.
    class BinaryFile : public TrackFile {
    public:
        BinaryFile(const char *filename, bool &error);
        ~BinaryFile() override;
        BinaryFile(const BinaryFile &) = delete;
        BinaryFile &operator=(const BinaryFile &) = delete;
        bool read(uint8_t *buffer, int64_t seek, int count) override;
        int64_t getLength() override;

    private:
        FILE *file = nullptr;
        int64_t length = -1;
    };

    // One track, or the lead-out (always the last entry).
    struct Track {
        int track_no;         // position on the disc, 1-based (lead-out: last track + 1)
        int toc_no;           // number shown in the TOC (AAh for the lead-out)
        int control;          // 10h audio, 14h data, 00h lead-out
        int first_sector;     // LBA of INDEX 01
        int sector_count;     // sectors up to the next track's INDEX 00
        int64_t file_offset;  // byte offset in source of the first sector
        int bytes_per_sector; // 2,048, 2,336 or 2,352
        bool is_mode2;
        TrackFile *source; // null for the lead-out; owned by the image
    };

    CDROM_Interface_Image();
    ~CDROM_Interface_Image() override;
    CDROM_Interface_Image(const CDROM_Interface_Image &) = delete;
    CDROM_Interface_Image &operator=(const CDROM_Interface_Image &) = delete;

    // LoadCueSheet, else LoadIsoFile; logs why when both refuse the file.
    bool SetDevice(const char *path, int forceCD) override;
    bool GetUPC(unsigned char &attr, char *upc) override; // upc: at least 256 bytes
    bool GetAudioTracks(int &stTrack, int &end, SMSF &leadOut) override;
    bool GetAudioTrackInfo(int track, int &number, SMSF &start, unsigned char &attr) override;
    bool GetAudioSub(int sector, unsigned char &attr, unsigned char &track, unsigned char &index, SMSF &relPos,
                     SMSF &absPos) override;
    bool GetMediaTrayStatus(bool &mediaPresent, bool &mediaChanged, bool &trayOpen) override;
    // num sectors of 2,352 (raw) or 2,048 bytes into buffer; stops at the first failure, the
    // sectors not read are zero. True when all were read.
    bool ReadSectors(uint8_t *buffer, bool raw, int sector, int num) override;
    bool LoadUnloadMedia(bool unload) override;
    void InitNewMedia() override {}

    // The track_no of the track holding sector (lead-out excluded), -1 when none.
    int GetTrack(int sector);
    // One sector of 2,352 (raw) or 2,048 bytes; false outside every track, for a raw read of a
    // track not stored in 2,352-byte sectors, or past the end of the track's file.
    bool ReadSector(uint8_t *buffer, bool raw, int sector);
    bool HasAudioTracks();
    bool HasDataTrack();

    bool LoadCueSheet(const char *cuefile);
    bool LoadIsoFile(const char *filename);

    std::vector<Track> tracks; // disc order, lead-out last
    std::string catalog;
    // Why the last load failed (empty after a success); SetDevice logs it.
    std::string load_error;

    // Longest CUE sheet line, and the longest file name or string a sheet may hold.
    static constexpr int CUE_LINE_MAX = 511;
    static constexpr int CUE_STRING_MAX = 255;
    // Largest track number, and largest sector address an image may reach.
    static constexpr int TRACK_MAX = 99;
    static constexpr int SECTOR_MAX = 1 << 25;

private:
    // Index of the entry holding sector (lead-out excluded), -1 when none.
    int FindTrack(int sector) const;
    bool CanReadPVD(TrackFile *file, int sectorSize, bool mode2);
    bool AddTrack(Track &curr, int &shift, int prestart, int &totalPregap, int currPregap);
    std::vector<std::unique_ptr<TrackFile>> files; // every file opened, in opening order
};

// CUE sheet word readers over one line; pos is the read position in line.
bool GetCueKeyword(std::string &keyword, const std::string &line, size_t &pos);
// A time "m:s:f" as a frame count; false unless all three numbers are there and in range
// (minutes 0-99, seconds 0-59, frames 0-74).
bool GetCueFrame(int &frames, const std::string &line, size_t &pos);
// A word, a quoted word, or the text between the next two double quotes; false when the
// string is longer than CUE_STRING_MAX or a quote is not closed.
bool GetCueString(std::string &str, const std::string &line, size_t &pos);
// Resolves a track file name of a sheet in directory dir: an absolute name as written,
// else relative to dir, then with backslashes taken as slashes. False (name unchanged) when
// no such file exists.
bool GetRealFileName(std::string &filename, const std::string &dir);
