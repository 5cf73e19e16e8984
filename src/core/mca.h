// Micro Channel slots and the dispatch of the POS registers.
#pragma once

#include <cstdint>

// The size of the slot arrays and the upper limit of mca_nr_cards.
constexpr int MCA_CARDS = 8;

using mca_read_t = uint8_t (*)(int port, void *priv);
using mca_write_t = void (*)(int port, uint8_t val, void *priv);
using mca_reset_t = void (*)(void *priv);

// Parallel arrays indexed by slot; one index names the handlers and the priv of the same card.
extern mca_read_t mca_card_read[MCA_CARDS];
extern mca_write_t mca_card_write[MCA_CARDS];
extern mca_reset_t mca_card_reset[MCA_CARDS];
extern void *mca_priv[MCA_CARDS];

extern int MCA;
extern int mca_index;
extern int mca_nr_cards;

void mca_init(int nr_cards);
// Cards take the slots in the order of these calls.
void mca_add(mca_read_t read, mca_write_t write, mca_reset_t reset, void *priv);
void mca_set_index(int slot);
uint8_t mca_read(int port);
void mca_write(int port, uint8_t val);
void mca_reset();
