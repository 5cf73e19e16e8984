// The machine list's registration and the configured machine's record, which board builds read
// (so a board links with this unit, not with the table of every board).
#include "machines/model.h"

#include "core/config.h"

int romset;

void tavo_add_model(const model_t *m)
{
    device_set_model_lookup([](const model_t *rec) { return rec->device; });
    registry_add(models, m, "tavo_add_model");
}

const model_t *model_current()
{
    return (model >= 0 && model < model_count()) ? models[model] : nullptr;
}

int model_board()
{
    const model_t *m = model_current();
    return m ? m->board : 0;
}
