/* The core library itself: every retro_ entry point lives in the emulator
 * archive, which is linked in whole; the version script exports only them. */
