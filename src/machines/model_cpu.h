#pragma once
// The machine table's CPU choices: the row and coprocessor lists the configuration selects
// for a machine, bounded to the machine's CPU tables.
#include "cpu/cpu.h"

// The configured machine's row (model, cpu_manufacturer, cpu); indices out of range are
// corrected with a log line, never used as an index. Null when the machine has no CPU table.
const cpu_t *model_cpu_row();
// The row the configuration would select for a machine, bounded to its tables (null when none).
const cpu_t *cpu_get_row(int model, int manu, int cpu);

// The coprocessor choices of a machine's row.
int fpu_get_type(int model, int manu, int cpu, const char *internal_name);
const char *fpu_get_internal_name(int model, int manu, int cpu, int type);
const char *fpu_get_name_from_index(int model, int manu, int cpu, int c);
int fpu_get_type_from_index(int model, int manu, int cpu, int c);
