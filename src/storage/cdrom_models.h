#pragma once
// CD-ROM drive models and speeds: the identity texts a drive reports, the speed table with
// its seek constants, and the lookups the configuration and the CD-ROM target use.

// One drive model. Texts longer than their field are cut where written, shorter ones padded.
struct cd_model_t {
    const char *vendor;         // INQUIRY bytes 8-15
    const char *ident;          // identifier of the device-identification page
    const char *serial;         // serial number of that page
    const char *product;        // INQUIRY bytes 16-31
    const char *revision;       // INQUIRY bytes 32-35
    const char *atapi_serial;   // IDENTIFY words 10-19
    const char *atapi_firmware; // IDENTIFY words 23-26
    const char *atapi_model;    // IDENTIFY words 27-46
    const char *name;           // display name (what cd_model points at)
    const char *config_name;    // name in the machine configuration
    int interfaces;
    int speed; // nominal speed multiple, -1 for row 0
};

#define CD_MODEL_COUNT 12
#define CD_SPEED_COUNT 18
extern const cd_model_t cd_models[CD_MODEL_COUNT];
// Speed multiple, seek base time (ms), seek span time (ms).
extern const int cd_speeds[CD_SPEED_COUNT][3];

// The configured model (a display name of cd_models) and speed multiple (default 24).
extern const char *cd_model;
extern int cd_speed;

// Display name of the row whose config_name equals name (at most 40 characters compared);
// row 0 for null or unknown.
const char *cd_model_from_config(const char *name);
// config_name of the row whose name equals name; row 0 for null or unknown.
const char *cd_model_to_config(const char *name);
// Read-outs of a row (a row outside the table reads as row 0).
const char *cd_get_config_model(int row);
const char *cd_get_model(int row);
int cd_get_model_interfaces(int row);
int cd_get_model_speed(int row);
int cd_get_speed(int row); // row of cd_speeds

// The row whose display name equals name (first match, 40 characters); 0 for null or unknown.
int cd_model_row(const char *name);
// The first speed row whose multiple equals speed; the last row (72) when none does.
int cd_speed_row(int speed);

// Defined with the CD-ROM target, whose drive record (cd_data) they change or read:
// cd_set_model: the drive's model row becomes cd_model_row(name), when a drive exists.
void cd_set_model(const char *name);
// cd_set_speed: the drive's maximum and current speed become speed, its seek constants those
// of cd_speed_row(speed), when a drive exists.
void cd_set_speed(int speed);
// Volume 0-255 of output port 0/1 from the audio-control page (255 until MODE SELECT set it).
int atapi_get_cd_volume(int port);
// Channel mask of port 0/1 from the audio-control page (port + 1 until it is set).
int atapi_get_cd_channel(int port);
