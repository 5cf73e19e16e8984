// The machine table's CPU choices: the configured row and the coprocessor lists of a row.
#include "machines/model_cpu.h"

#include <cstring>

#include "core/config.h"
#include "core/device.h"
#include "core/log.h"
#include "machines/model.h"

// Turns a machine number, a maker slot and a row number into a CPU row, and reads the coprocessor
// list that hangs off that row. cpu_get_row bounds its arguments silently and changes nothing,
// while model_cpu_row repairs the configuration globals themselves. The fpu functions reach their
// list through cpu_get_row, so they accept the same loose indices. A coprocessor list ends at the
// entry whose name is null.
static constexpr int MAKER_SLOTS = MODEL_MAKER_SLOTS;

const cpu_t *cpu_get_row(int m, int manu, int c)
{
    if (m < 0 || m >= model_count() || !models[m])
        return nullptr;
    // The row number survives the fallback to slot 0 and is bounded against that table below,
    // whereas model_cpu_row restarts at row 0.
    if (manu < 0 || manu >= MAKER_SLOTS || !models[m]->cpu[manu].cpus)
        manu = 0;
    const cpu_t *table = models[m]->cpu[manu].cpus;
    int n = cpu_table_count(table);
    if (!n)
        return nullptr;
    if (c < 0)
        c = 0;
    if (c >= n)
        c = n - 1;
    return &table[c];
}

// The selected row; the configuration indices are bounded to the machine's tables.
const cpu_t *model_cpu_row()
{
    if (model < 0 || model >= model_count() || !models[model]) {
        pclog("cpu_set : machine %i out of range, using an 8088/4.77\n", model);
        return nullptr;
    }
    if (cpu_manufacturer < 0 || cpu_manufacturer >= MAKER_SLOTS) {
        pclog("cpu_set : CPU maker slot %i out of range, using slot 0\n", cpu_manufacturer);
        cpu_manufacturer = 0;
        cpu = 0;
    }
    // The row number was meant for the other maker's table, so it is reset together with the slot.
    if (!models[model]->cpu[cpu_manufacturer].cpus) {
        cpu_manufacturer = 0;
        cpu = 0;
    }
    const cpu_t *table = models[model]->cpu[cpu_manufacturer].cpus;
    int n = cpu_table_count(table);
    if (!n) {
        pclog("cpu_set : machine %i has no CPU table, using an 8088/4.77\n", model);
        return nullptr;
    }
    // With 5 rows, 7 becomes 4 and -1 becomes 0; the result is written back to the configuration.
    if (cpu < 0 || cpu >= n) {
        int fixed = cpu < 0 ? 0 : n - 1;
        pclog("cpu_set : CPU row %i out of range for maker slot %i (%i rows), using row %i\n", cpu,
              cpu_manufacturer, n, fixed);
        cpu = fixed;
    }
    return &table[cpu];
}

static const fpu_t *fpu_list(int m, int manu, int c)
{
    const cpu_t *row = cpu_get_row(m, manu, c);
    return row ? row->fpus : nullptr;
}

// An unknown or null name yields the first entry's type. The loop does not stop at a match, so the
// last of several equal names wins.
int fpu_get_type(int m, int manu, int c, const char *internal_name)
{
    const fpu_t *list = fpu_list(m, manu, c);
    if (!list || !list[0].name)
        return FPU_NONE;
    int type = list[0].type;
    for (int i = 0; list[i].name; i++)
        if (internal_name && !strcmp(list[i].internal_name, internal_name))
            type = list[i].type;
    return type;
}

const char *fpu_get_internal_name(int m, int manu, int c, int type)
{
    const fpu_t *list = fpu_list(m, manu, c);
    if (!list || !list[0].name)
        return nullptr;
    for (int i = 0; list[i].name; i++)
        if (list[i].type == type)
            return list[i].internal_name;
    return list[0].internal_name;
}

// The list's length is known only by its terminator, so every entry up to the index is checked
// before it is used.
static const fpu_t *fpu_entry(int m, int manu, int c, int index)
{
    const fpu_t *list = fpu_list(m, manu, c);
    if (!list || index < 0)
        return nullptr;
    for (int i = 0; i <= index; i++)
        if (!list[i].name)
            return nullptr;
    return &list[index];
}

const char *fpu_get_name_from_index(int m, int manu, int c, int index)
{
    const fpu_t *e = fpu_entry(m, manu, c, index);
    return e ? e->name : nullptr;
}

int fpu_get_type_from_index(int m, int manu, int c, int index)
{
    const fpu_t *e = fpu_entry(m, manu, c, index);
    return e ? e->type : FPU_NONE;
}
