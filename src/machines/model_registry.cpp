// The machine list's registration.
#include "machines/model.h"

int romset;

void tavo_add_model(const model_t *m)
{
    device_set_model_lookup([](const model_t *rec) { return rec->device; });
    registry_add(models, m, "tavo_add_model");
}
