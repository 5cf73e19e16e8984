// Micro Channel slots: the POS register dispatch of the selected slot.
#include "core/mca.h"

mca_read_t mca_card_read[MCA_CARDS];
mca_write_t mca_card_write[MCA_CARDS];
mca_reset_t mca_card_reset[MCA_CARDS];
void *mca_priv[MCA_CARDS];

int MCA;
int mca_index;
int mca_nr_cards;

// Forgets the cards of an earlier machine, so it must run before mca_add. The count is held to 0
// .. MCA_CARDS, which keeps later slot indexes inside the arrays.
void mca_init(int nr_cards)
{
    MCA = 1;
    for (int c = 0; c < MCA_CARDS; c++) {
        mca_card_read[c] = nullptr;
        mca_card_write[c] = nullptr;
        mca_card_reset[c] = nullptr;
        mca_priv[c] = nullptr;
    }
    mca_index = 0;
    mca_nr_cards = nr_cards < 0 ? 0 : nr_cards > MCA_CARDS ? MCA_CARDS : nr_cards;
}

void mca_add(mca_read_t read, mca_write_t write, mca_reset_t reset, void *priv)
{
    for (int c = 0; c < mca_nr_cards; c++) {
        // A slot counts as free when it has neither a read nor a write handler, so a card must
        // bring at least one of them to hold its place.
        if (!mca_card_read[c] && !mca_card_write[c]) {
            mca_card_read[c] = read;
            mca_card_write[c] = write;
            mca_card_reset[c] = reset;
            mca_priv[c] = priv;
            return;
        }
    }
}

void mca_set_index(int slot)
{
    // Stored unchecked; mca_slot_ok tests it at each access, so a value such as -1 selects no
    // slot: reads give FFh and writes are dropped.
    mca_index = slot;
}

namespace {

bool mca_slot_ok()
{
    return mca_index >= 0 && mca_index < mca_nr_cards;
}

}  // namespace

uint8_t mca_read(int port)
{
    if (!mca_slot_ok() || !mca_card_read[mca_index])
        return 0xff;
    return mca_card_read[mca_index](port & 0xffff, mca_priv[mca_index]);
}

void mca_write(int port, uint8_t val)
{
    if (mca_slot_ok() && mca_card_write[mca_index])
        mca_card_write[mca_index](port & 0xffff, val, mca_priv[mca_index]);
}

void mca_reset()
{
    // Resets the cards whatever slot is selected, and leaves the selection alone.
    for (int c = 0; c < MCA_CARDS; c++)
        if (mca_card_reset[c])
            mca_card_reset[c](mca_priv[c]);
}
