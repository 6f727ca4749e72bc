/*
 * Keeps console snapshots in a queue ordered by time and puts the console back to one of them. New
 * entries are stored as differences from a shared full state, the key, and stateOf rebuilds a
 * state by laying the differences over its key. The clock is base_time plus the ticks run since
 * base_ticks, so whatever moves the console to another point must set both. held_bytes follows
 * each entry added or removed, because trim uses it to decide when the oldest must go.
 */
#include "history.h"

#include <algorithm>
#include <cstring>

namespace nes {

namespace {

// Two runs of differing bytes closer than this are kept as one: a run's offset and length cost 8 bytes.
constexpr std::size_t MERGE_GAP = 8;

// Copied with memcpy because a run of any length can leave the next word unaligned; word reads it
// back in the same byte order.
void putWord(std::vector<uint8_t>& out, uint32_t value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

uint32_t word(const std::vector<uint8_t>& bytes, std::size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The runs of `state` that differ from `key` (both of one size): offset, length and the bytes of each.
std::vector<uint8_t> differences(const std::vector<uint8_t>& key, const std::vector<uint8_t>& state) {
    std::vector<uint8_t> delta;
    const std::size_t size = state.size();
    std::size_t at = 0;
    while (at < size) {
        // Equal stretches go eight bytes at a time.
        while (at + 8 <= size && std::memcmp(key.data() + at, state.data() + at, 8) == 0)
            at += 8;
        while (at < size && key[at] == state[at])
            at++;
        if (at == size)
            break;
        std::size_t end = at + 1;
        // Ends after eight equal bytes in a row. With differences at 10 and 14 only, the three
        // equal bytes between do not end the run: it becomes offset 10, length 5, taking 13 bytes
        // instead of 18 for two runs.
        for (std::size_t equal = 0; end < size && equal < MERGE_GAP; end++)
            equal = key[end] == state[end] ? equal + 1 : 0;
        // Drops the equal bytes the scan passed at the end. It stops at `at` at the latest, which
        // is known to differ.
        while (key[end - 1] == state[end - 1])
            end--;
        putWord(delta, static_cast<uint32_t>(at));
        putWord(delta, static_cast<uint32_t>(end - at));
        delta.insert(delta.end(), state.begin() + static_cast<std::ptrdiff_t>(at),
                     state.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return delta;
}

// `state` must have the size of the key the differences were made from, as offsets are not
// checked. An empty delta changes nothing.
void applyDifferences(std::vector<uint8_t>& state, const std::vector<uint8_t>& delta) {
    for (std::size_t at = 0; at < delta.size();) {
        const uint32_t offset = word(delta, at);
        const uint32_t length = word(delta, at + 4);
        std::memcpy(state.data() + offset, delta.data() + at + 8, length);
        at += 8 + length;
    }
}

} // namespace

History::History(Console& driven, uint64_t seconds, const CallStack* stack)
    : console(driven), call_stack(stack), span(seconds * TICKS_PER_SECOND), byte_limit(maxBytes(seconds)) {
    // Set before the first record, which reads now(): the history then begins at time 0 whatever
    // the console's count is.
    base_ticks = console.ticks();
    record(Kind::State, console.bus().cpu.complete(), SnapshotPicture::Kept);
}

uint64_t History::now() const {
    const uint64_t ticks = console.ticks();
    // Without the comparison, a tick count below base_ticks would wrap to a huge time.
    return base_time + (ticks >= base_ticks ? ticks - base_ticks : 0);
}

void History::advance() {
    present = std::max(present, now());
}

void History::frameEnded(bool asked) {
    if (replaying())
        return;
    // Cannot move the present back, since replaying() was false.
    present = now();
    record(Kind::Frame, asked, SnapshotPicture::Left);
}

void History::runBegins() {
    const uint64_t time = now();
    const std::size_t index = entryAt(time);
    Entry& there = entries[index];
    if (there.time == time) {
        // The same point: a frame ended here, or it was changed here.
        there.asked = true;
        // nextChange passes over Frame entries, so the kind must change for the point to be
        // restored on the way. Buttons and State entries are stopped at already.
        if (there.kind == Kind::Frame)
            there.kind = Kind::Asked;
        return;
    }
    if (index + 1 == entries.size()) {
        present = std::max(present, time);
        record(Kind::Asked, true, SnapshotPicture::Left);
        return;
    }
    // In the past: the point lies between two snapshots of the same course, which stays as it is.
    Entry entry = made(Kind::Asked, true, SnapshotPicture::Left, there.key);
    held_bytes += entry.delta.size();
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(entry));
}

History::Entry History::made(Kind kind, bool asked, SnapshotPicture picture,
                             const std::shared_ptr<const std::vector<uint8_t>>& reference) {
    const Snapshot snapshot = takeSnapshot(console, picture);
    Entry entry;
    entry.time = now();
    entry.kind = kind;
    entry.asked = asked;
    entry.frames = console.frames();
    entry.picture = snapshot.pictureBytes();
    if (call_stack)
        entry.stack = *call_stack;
    // Differences need two states of equal size; otherwise this entry holds a full state as its
    // own key.
    if (!reference || reference->size() != snapshot.stateBytes().size()) {
        entry.key = std::make_shared<const std::vector<uint8_t>>(snapshot.stateBytes());
    } else {
        entry.key = reference;
        entry.delta = differences(*reference, snapshot.stateBytes());
    }
    return entry;
}

void History::record(Kind kind, bool asked, SnapshotPicture picture) {
    if (!entries.empty() && entries.back().time == now()) {
        // A later snapshot of the same moment takes its place.
        held_bytes -= entries.back().delta.size() + entries.back().picture.size();
        entries.pop_back();
    }
    // since_key counts the full snapshot too, so a key serves 60 entries and the next one starts
    // afresh.
    if (since_key >= KEY_INTERVAL)
        key.reset();
    Entry entry = made(kind, asked, picture, key);
    // A different pointer means that made had to start a new key, whose bytes are then counted
    // once.
    if (entry.key != key) {
        key = entry.key;
        since_key = 0;
        held_bytes += key->size();
    }
    since_key++;
    held_bytes += entry.delta.size() + entry.picture.size();
    entries.push_back(std::move(entry));
    trim();
}

void History::dropFuture() {
    const uint64_t time = now();
    const auto later = [time](const Entry& entry) { return entry.time > time; };
    // Entries are in time order, so everything from the first later one on goes. One at exactly
    // this time stays, and record replaces it.
    const auto first_later = std::find_if(entries.begin(), entries.end(), later);
    if (first_later == entries.end())
        return;
    entries.erase(first_later, entries.end());
    // The next snapshot starts a full one again.
    key.reset();
    recount();
}

void History::trim() {
    // Tests the second entry, so the front goes only when the next is itself at least `span` old.
    // With a span of 30 s and entries at 0 s and 1 s, the first goes at 31 s. One entry is left in
    // any case.
    while (entries.size() >= 2 && (present - entries[1].time >= span || held_bytes > byte_limit)) {
        const Entry& front = entries.front();
        held_bytes -= front.delta.size() + front.picture.size();
        // A key's bytes are given back only when neither the next entry nor later recordings use
        // it.
        if (front.key != entries[1].key && front.key != key)
            held_bytes -= front.key->size();
        entries.pop_front();
    }
}

void History::recount() {
    held_bytes = 0;
    const std::vector<uint8_t>* last_key = nullptr;
    // Entries sharing a key are neighbours, so comparing with the previous one counts each key
    // once.
    for (const Entry& entry : entries) {
        held_bytes += entry.delta.size() + entry.picture.size();
        if (entry.key.get() != last_key)
            held_bytes += entry.key->size();
        last_key = entry.key.get();
    }
}

void History::restore(std::size_t index) {
    const Entry& entry = entries[index];
    restoreSnapshot(console, Snapshot(stateOf(index), entry.picture));
    base_time = entry.time;
    // Read after the restore, which can change the tick count. `present` is left alone, so
    // replaying() holds until the console catches up.
    base_ticks = console.ticks();
}

void History::restore(const Snapshot& snapshot, uint64_t time) {
    restoreSnapshot(console, snapshot);
    base_time = time;
    base_ticks = console.ticks();
}

// Needs at least one entry, which the constructor and trim ensure. With entries at 0, 10 and 20,
// time 15 gives index 1; a time before the first gives 0.
std::size_t History::entryAt(uint64_t time) const {
    std::size_t index = entries.size();
    while (index > 1 && entries[index - 1].time > time)
        index--;
    return index - 1;
}

std::size_t History::nextChange(std::size_t index) const {
    for (index++; index < entries.size(); index++) {
        if (entries[index].kind != Kind::Frame)
            return index;
    }
    return entries.size();
}

std::vector<uint8_t> History::stateOf(std::size_t index) const {
    const Entry& entry = entries[index];
    // A copy, since other entries share the key.
    std::vector<uint8_t> state = *entry.key;
    applyDifferences(state, entry.delta);
    return state;
}

} // namespace nes
