/*
 * Hands the arguments to headless_main and exits with its result.
 */
#include "headless_cli.h"

int main(int argc, char **argv) { return headless::headless_main(argc, argv); }
