#pragma once
// The ZIP drive.

// Closes the ZIP drive's image when one is loaded.
void zip_eject();
