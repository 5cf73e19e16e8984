// The MMX handler tests with every instruction also run through the recompiler (first
// sight, recompile pass, compiled code) and compared with the interpreter's result.
#define X87_TEST_THROUGH_RECOMPILER 1
#include "cpu/mmx_test.cpp"
