// The chain of those who follow transfers, and the events the transfer code emits into it.
#include "transfer/events.h"

#include "link/link.h"

static transfer_sink *first_sink;
static uint16_t wanted_kinds; // of every sink in the chain

void transfer_emit(int16_t kind, int16_t figure, const char *name, int64_t bytes,
                   const char *reason) {
    if (!(wanted_kinds & transfer_kind_bit(kind))) return;
    transfer_event e;
    e.kind = kind;
    e.progress.percent = figure;
    e.name = name;
    e.bytes = bytes;
    e.reason = reason;
    for (transfer_sink *s = first_sink; s; s = s->next)
        if (s->kinds & transfer_kind_bit(kind)) s->take(e, s->user);
}

static void emit_link(int16_t state) {
    transfer_emit(XFER_LINK, state, nullptr, 0, nullptr);
}

// The link tells its state only while somebody wants it.
static void chain_changed() {
    wanted_kinds = 0;
    for (transfer_sink *s = first_sink; s; s = s->next)
        wanted_kinds |= s->kinds;
    link_state_report = transfer_wanted(XFER_LINK) ? emit_link : nullptr;
}

void transfer_follow(transfer_sink *sink) {
    transfer_sink **at = &first_sink;
    while (*at && *at != sink)
        at = &(*at)->next;
    if (*at) return;
    sink->next = nullptr;
    *at = sink;
    chain_changed();
}

void transfer_unfollow(transfer_sink *sink) {
    transfer_sink **at = &first_sink;
    while (*at && *at != sink)
        at = &(*at)->next;
    if (*at) *at = sink->next;
    chain_changed();
}

bool transfer_wanted(int16_t kind) {
    return (wanted_kinds & transfer_kind_bit(kind)) != 0;
}
