/*
 * Copies a console's state into a flat run of bytes and back. ConsoleState::list walks the members
 * in a fixed order and hands them to a visitor, which adds up sizes, appends bytes, checks them,
 * copies them back or collects names. Since one walk serves both writing and reading, no lengths
 * or offsets are stored: a member's place follows from the sizes before it. Taking runs the sizing
 * walk, then the writing one; restoring lets the checking walk finish before the copying walk
 * touches a member. The SHA-256 helpers at the end identify images and state file contents.
 */
#include "snapshot.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include <nettle/sha2.h>

namespace nes {

namespace {

// A reason must not be an empty string: Namer passes it on in StateMember, where an empty reason
// marks a member as held, and layoutDigest in state_file.cpp would then count it as part of the
// layout.
constexpr const char* LINK = "a link between the parts, the same after a restore";
constexpr const char* IMAGE = "the image's, the same in every console that holds it";
constexpr const char* GRAPHICS = "set up with the graphics, the same in every console that has them";
constexpr const char* VIEW = "a view, drawn again from the console whenever it is shown";

// Writer and Restorer use memcpy on whole members, so the byte order of multi-byte ones is part of
// the layout, and it reaches state files unchanged.
static_assert(std::endian::native == std::endian::little, "snapshots hold members as they lie in memory");

} // namespace

// Every member of every part of the console, in the order a snapshot holds them: `value` and `flag` for
// a member held as its bytes, `memory` for a cartridge memory (its size is the cartridge's), `picture` for
// the picture as painted, `left` for a member a snapshot leaves out, with the reason.
struct ConsoleState {
    template <typename Visit> static void list(Console& console, Visit& v);
};

// The parameter is a non-const Console because Restorer writes through the same references that
// the other visitors read. Moving, adding or resizing a held member changes the names and sizes
// that layoutDigest hashes, so older state files are refused. Giving a member a new meaning under
// the same name and size leaves that digest as it was, and STATE_FORMAT_VERSION is then what can
// tell the two apart.
template <typename Visit> void ConsoleState::list(Console& console, Visit& v) {
    Bus& bus = console.bus();
    CPU6502& cpu = bus.cpu;
    PPU2C02& ppu = bus.ppu;

    // First and at fixed places, where Snapshot reads its counts: the driver's counts, the tick count, pc.
    v.value("console.ticks_counted", console.ticks_counted);
    // The widths up to cpu.pc fix the *_AT constants further down: 8 bytes of ticks_counted, 4
    // here, 8 of frames_ended and 4 of bus.tick_count put pc at 24. A member inserted or widened
    // among them makes Snapshot::ticks, frames and pc read the wrong bytes.
    v.value("console.tick_count_counted", console.tick_count_counted);
    v.value("console.frames_ended", console.frames_ended);
    v.value("bus.tick_count", bus.tick_count);
    v.value("cpu.pc", cpu.pc);
    v.left("console.own_bus", LINK);
    v.left("console.driven_bus", LINK);
    v.left("console.image_digest", "the image's, worked out when it was inserted");

    v.value("cpu.a", cpu.a);
    v.value("cpu.x", cpu.x);
    v.value("cpu.y", cpu.y);
    v.value("cpu.sp", cpu.sp);
    v.value("cpu.status", cpu.status);
    v.value("cpu.fetched", cpu.fetched);
    v.value("cpu.effective_addr", cpu.effective_addr);
    v.value("cpu.branch_offset", cpu.branch_offset);
    v.value("cpu.opcode", cpu.opcode);
    v.value("cpu.cycles", cpu.cycles);
    v.left("cpu.bus", LINK);
    v.left("cpu.opcode_table", "the instruction set, the same in every CPU");

    v.value("bus.controller_shift", bus.controller_shift);
    v.value("bus.dma_page", bus.dma_page);
    v.value("bus.dma_offset", bus.dma_offset);
    v.value("bus.dma_byte", bus.dma_byte);
    v.flag("bus.dma_active", bus.dma_active);
    v.flag("bus.dma_wait", bus.dma_wait);
    v.value("bus.ram", bus.ram);
    v.value("bus.controller", bus.controller);
    v.left("bus.ppu", "its members are listed as ppu.*");
    v.left("bus.cpu", "its members are listed as cpu.*");
    v.left("bus.cart", "the cartridge: its memories are listed as cart.*");
    v.left("bus.observer", "a debugger's or a runner's hook, not the console's");
    v.left("bus.ppu_behind", "0 once the PPU is brought up to date, which taking and restoring do first");
    v.left("bus.signal_tick", "worked out again from the PPU while it is up to date");
    v.left("bus.status_dots", "worked out again from the PPU while it is up to date");
    v.left("bus.read_pages", "the memory map by page, made from the cartridge when it is inserted");
    v.left("bus.decoded_pages", "the memory map by page, made from the cartridge when it is inserted");
    v.left("bus.paged_reads", "set only while the fast way runs, never between two runs");
    v.left("bus.idle_loop", "what the fast way saw of a loop that waits, forgotten when a run starts");
    v.left("bus.idle_stops", "set by whoever runs the console, only while a run lasts");

    v.value("ppu.scanline", ppu.scanline);
    v.value("ppu.cycle", ppu.cycle);
    v.value("ppu.status", ppu.status);
    v.value("ppu.mask", ppu.mask);
    v.value("ppu.control", ppu.control);
    v.value("ppu.write_toggle", ppu.write_toggle);
    v.value("ppu.read_buffer", ppu.read_buffer);
    v.value("ppu.current_address", ppu.current_address.value);
    v.value("ppu.temp_address", ppu.temp_address.value);
    v.value("ppu.fine_scroll_x", ppu.fine_scroll_x);
    v.value("ppu.next_tile_index", ppu.next_tile_index);
    v.value("ppu.next_tile_attribute", ppu.next_tile_attribute);
    v.value("ppu.next_tile_plane0", ppu.next_tile_plane0);
    v.value("ppu.next_tile_plane1", ppu.next_tile_plane1);
    v.value("ppu.pattern_shift_lo", ppu.pattern_shift_lo);
    v.value("ppu.pattern_shift_hi", ppu.pattern_shift_hi);
    v.value("ppu.palette_shift_lo", ppu.palette_shift_lo);
    v.value("ppu.palette_shift_hi", ppu.palette_shift_hi);
    v.value("ppu.oam", ppu.oam);
    v.value("ppu.name_tables", ppu.name_tables);
    v.value("ppu.palette_memory", ppu.palette_memory);
    v.value("ppu.pattern_tables", ppu.pattern_tables);
    v.flag("ppu.nmi_pending", ppu.nmi_pending);
    v.value("ppu.oam_address", ppu.oam_address);
    v.flag("ppu.frame_complete", ppu.frame_complete);
    v.value("ppu.secondary_oam", ppu.secondary_oam);
    v.value("ppu.sprite_count", ppu.sprite_count);
    v.flag("ppu.sprite_zero_found", ppu.sprite_zero_found);
    v.value("ppu.overflow_cycle", ppu.overflow_cycle);
    v.value("ppu.sprite_line", ppu.sprite_line);
    v.flag("ppu.sprite_zero_line", ppu.sprite_zero_line);
    v.value("ppu.sprite_zero_left", ppu.sprite_zero_left);
    v.value("ppu.sprite_zero_right", ppu.sprite_zero_right);
    // The picture goes to a buffer of its own and takes no room among the state bytes, so leaving
    // it out of a snapshot moves no other member.
    v.picture("ppu.screen_image", ppu.screen_image);
    v.left("ppu.cart", LINK);
    v.left("ppu.read_pages", "the tile fetches' map by page, made from the cartridge when it is connected");
    v.left("ppu.tile_pages", "the tile fetches' map by page, made from the cartridge when it is connected");
    v.left("ppu.oam_bytes", "points at the PPU's own oam");
    v.left("ppu.color_table", GRAPHICS);
    v.left("ppu.window", GRAPHICS);
    v.left("ppu.graphics_ready", GRAPHICS);
    v.left("ppu.sprites_enabled", "a setting of the program (--sprites), which a restored console keeps");
    v.left("ppu.pixel_work", "worked out from the graphics and the sprites' setting");
    v.left("ppu.overflow_forecast", "where OAM sets the overflow flag, made again when OAM differs");
    v.left("ppu.screen_pixels", "points at the picture's own bytes");
    v.left("ppu.screen_texture", VIEW);
    v.left("ppu.screen_sprite", VIEW);
    v.left("ppu.name_table_images", VIEW);
    v.left("ppu.name_table_textures", VIEW);
    v.left("ppu.name_table_sprites", VIEW);
    v.left("ppu.pattern_images", VIEW);
    v.left("ppu.pattern_textures", VIEW);
    v.left("ppu.pattern_sprites", VIEW);
    v.left("ppu.pixel_pairs", "the pixel colours of palettes 0-3, made again when they differ");
    v.left("ppu.pair_colours", "the pixel colours of palettes 0-3, made again when they differ");

    // Without a cartridge these three are not listed, so the state is shorter by their sizes. That
    // is how a snapshot taken with a cartridge is refused by a console that has none.
    if (bus.cart) {
        v.memory("cart.chr_memory", bus.cart->chr_memory);
        v.memory("cart.prg_ram", bus.cart->prg_ram);
        // The image's program, held too: nes-debug's set patches the console's copy of it.
        v.memory("cart.prg_memory", bus.cart->prg_memory);
    }
    // These calls pass text alone and read nothing through bus.cart, so they can stand outside the
    // test above and are listed for an empty console too.
    v.left("cart.mapper_id", IMAGE);
    v.left("cart.prg_banks", IMAGE);
    v.left("cart.chr_banks", IMAGE);
    v.left("cart.mapper", "the image's mapper, which holds no state of its own (mapper.*)");
    v.left("cart.mirror", IMAGE);
    v.left("mapper.prg_banks", IMAGE);
    v.left("mapper.chr_banks", IMAGE);
    v.left("mapper.has_prg_ram", IMAGE);
    v.left("mapper.prg_mask", IMAGE);
}

namespace {

// Writes the members held into a snapshot's bytes.
class Writer {
  public:
    // Appends to state_bytes, which the caller owns and must keep alive for the walk. A null
    // picture_bytes means the picture is left out.
    Writer(std::vector<uint8_t>& state_bytes, std::vector<uint8_t>* picture_bytes)
        : state(state_bytes), picture_out(picture_bytes) {}

    template <typename T> void value(const char*, const T& member) {
        // memcpy is valid for trivially copyable types alone. A bool is turned away at compile
        // time so that it has to go through flag, where Checker can refuse a byte that is neither
        // 0 nor 1.
        static_assert(std::is_trivially_copyable_v<T> && !std::is_same_v<T, bool>);
        append(&member, sizeof member);
    }
    void flag(const char*, bool member) { state.push_back(member ? 1 : 0); }
    // No length is written before the bytes: the reading side takes it from its own cartridge's
    // memory, which must therefore have the same size.
    void memory(const char*, const std::vector<uint8_t>& member) { append(member.data(), member.size()); }
    void picture(const char*, const sf::Image& image) {
        if (picture_out) {
            // Four bytes a pixel: 256 x 240 gives 245,760 bytes. An image without pixels gives 0,
            // and the picture stays empty, which reads the same as one left out.
            const std::size_t size = std::size_t{image.getSize().x} * image.getSize().y * 4;
            picture_out->assign(image.getPixelsPtr(), image.getPixelsPtr() + size);
        }
    }
    void left(const char*, const char*) {}

  private:
    void append(const void* data, std::size_t size) {
        if (size == 0)
            return; // an empty memory's data() may be null, which memcpy may not be given
        const std::size_t at = state.size();
        state.resize(at + size);
        std::memcpy(state.data() + at, data, size);
    }

    std::vector<uint8_t>& state;
    std::vector<uint8_t>* picture_out;
};

// Checks that a snapshot's bytes fit this console, touching nothing: the total size and every flag.
class Checker {
  public:
    explicit Checker(const std::vector<uint8_t>& state_bytes) : state(state_bytes) {}
    // Both halves are needed: ok turns false when the bytes run out early, while comparing at with
    // the size catches bytes left over after the last member.
    bool fits() const { return ok && at == state.size(); }

    template <typename T> void value(const char*, const T& member) { skip(sizeof member); }
    void flag(const char*, bool) {
        // skip has already moved past the flag's byte, so it lies at at - 1. When skip fails, the
        // test stops before reading anything.
        if (skip(1) && state[at - 1] > 1)
            ok = false;
    }
    void memory(const char*, const std::vector<uint8_t>& member) { skip(member.size()); }
    void picture(const char*, const sf::Image& image) {
        // Noted rather than compared, since the picture's bytes are not in state; snapshotFits
        // compares them after the walk.
        picture_size = std::size_t{image.getSize().x} * image.getSize().y * 4;
    }
    void left(const char*, const char*) {}

    std::size_t picture_size = 0;

  private:
    bool skip(std::size_t size) {
        // at never exceeds state.size(), so the subtraction cannot wrap, whereas at + size could
        // in principle overflow. With 3 bytes left and a member of 4, 3 < 4 fails the check. A
        // failure sticks: later calls return at once and at stays put.
        if (!ok || state.size() - at < size) {
            ok = false;
            return false;
        }
        at += size;
        return true;
    }

    const std::vector<uint8_t>& state;
    std::size_t at = 0;
    bool ok = true;
};

// Copies a checked snapshot's bytes into the members.
class Restorer {
  public:
    // Nothing in this class checks a length, so it must be given bytes that snapshotFits accepted
    // for the same console. Both vectors are held by reference and must outlive the walk.
    Restorer(const std::vector<uint8_t>& state_bytes, const std::vector<uint8_t>& picture_bytes)
        : state(state_bytes), picture_in(picture_bytes) {}

    template <typename T> void value(const char*, T& member) { take(&member, sizeof member); }
    // The byte is turned into a bool by comparison instead of being copied over it, because a bool
    // whose memory holds anything but its two valid patterns is undefined behaviour to read.
    void flag(const char*, bool& member) { member = state[at++] != 0; }
    void memory(const char*, std::vector<uint8_t>& member) { take(member.data(), member.size()); }
    // The image's bytes are changed in place: the PPU paints through a pointer into them.
    void picture(const char*, sf::Image& image) {
        // An empty picture leaves the painted one alone. Otherwise its size equals the image's, as
        // snapshotFits has made sure, so the copy stays inside the image.
        if (!picture_in.empty())
            std::memcpy(const_cast<sf::Uint8*>(image.getPixelsPtr()), picture_in.data(), picture_in.size());
    }
    void left(const char*, const char*) {}

  private:
    void take(void* data, std::size_t size) {
        if (size == 0)
            return;
        std::memcpy(data, state.data() + at, size);
        at += size;
    }

    const std::vector<uint8_t>& state;
    const std::vector<uint8_t>& picture_in;
    std::size_t at = 0;
};

// Adds up the sizes of the members held.
struct Sizer {
    // These sizes must agree with what Writer appends for the same call. The sum is used to
    // reserve memory, so a mismatch would cost a reallocation or some spare room, not a wrong
    // snapshot.
    template <typename T> void value(const char*, const T& member) { size += sizeof member; }
    void flag(const char*, bool) { size++; }
    void memory(const char*, const std::vector<uint8_t>& member) { size += member.size(); }
    void picture(const char*, const sf::Image&) {}
    void left(const char*, const char*) {}

    std::size_t size = 0;
};

// Names the members, with their sizes in a snapshot of this console.
class Namer {
  public:
    template <typename T> void value(const char* name, const T& member) { held(name, sizeof member); }
    void flag(const char* name, bool) { held(name, 1); }
    void memory(const char* name, const std::vector<uint8_t>& member) { held(name, member.size()); }
    // Held with size 0, as its bytes are not among the state's. It is the empty reason, not the
    // size, that tells it from a member left out; an empty cartridge memory is listed with 0 in
    // the same way.
    void picture(const char* name, const sf::Image&) { held(name, 0); }
    void left(const char* name, const char* reason) { members.push_back({name, 0, reason}); }

    std::vector<StateMember> members;

  private:
    void held(const char* name, std::size_t size) { members.push_back({name, size, ""}); }
};

// Bytes too short for the value give 0, so the counts of an empty Snapshot read as 0 instead of
// running past the end. memcpy is used because a place need not be aligned for T: frames_ended is
// 8 bytes wide and starts at 12.
template <typename T> T readAt(const std::vector<uint8_t>& bytes, std::size_t at) {
    T value{};
    if (bytes.size() >= at + sizeof value)
        std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Where the first members lie (see ConsoleState::list).
constexpr std::size_t TICKS_COUNTED_AT = 0;
constexpr std::size_t TICK_COUNT_COUNTED_AT = 8;
constexpr std::size_t FRAMES_ENDED_AT = 12;
constexpr std::size_t TICK_COUNT_AT = 20;
constexpr std::size_t PC_AT = 24;

} // namespace

uint64_t Snapshot::ticks() const {
    const auto counted = readAt<uint64_t>(state, TICKS_COUNTED_AT);
    // The tick counter is 32 bits wide and wraps, and the unsigned difference stays right across
    // one wrap: from 0xFFFFFFF0 to 0x00000010 it is 0x20, so 32 ticks are added to the 64-bit
    // count. The result holds while fewer than 2^32 ticks lie between the two.
    const auto since =
        readAt<uint32_t>(state, TICK_COUNT_AT) - readAt<uint32_t>(state, TICK_COUNT_COUNTED_AT);
    return counted + since;
}

uint64_t Snapshot::frames() const {
    return readAt<uint64_t>(state, FRAMES_ENDED_AT);
}

uint16_t Snapshot::pc() const {
    return readAt<uint16_t>(state, PC_AT);
}

Snapshot takeSnapshot(Console& console, SnapshotPicture picture) {
    // Has to come before the walks: bus.ppu_behind is left out of the snapshot, so PPU work still
    // owed at this moment would be lost from it.
    console.bus().catchUpPpu();
    // Sized once: the members are appended one at a time.
    Sizer sizer;
    ConsoleState::list(console, sizer);
    std::vector<uint8_t> state;
    state.reserve(sizer.size);
    std::vector<uint8_t> picture_bytes;
    Writer writer(state, picture == SnapshotPicture::Kept ? &picture_bytes : nullptr);
    ConsoleState::list(console, writer);
    return Snapshot(std::move(state), std::move(picture_bytes));
}

// Checks the state first and then the picture, which fits when it is empty or has exactly this
// console's picture size. The walk needs a non-const Console but Checker writes nothing to it.
bool snapshotFits(Console& console, const Snapshot& snapshot) {
    Checker checker(snapshot.stateBytes());
    ConsoleState::list(console, checker);
    return checker.fits() &&
           (snapshot.pictureBytes().empty() || snapshot.pictureBytes().size() == checker.picture_size);
}

bool restoreSnapshot(Console& console, const Snapshot& snapshot) {
    // Comes before catching up, so that a refused snapshot leaves even the PPU's progress as it
    // was.
    if (!snapshotFits(console, snapshot))
        return false;
    // Settles the PPU work owed by the old state before that state is overwritten. Left for later,
    // it would be run on the restored PPU and put it ahead of the snapshot.
    console.bus().catchUpPpu();
    Restorer restorer(snapshot.stateBytes(), snapshot.pictureBytes());
    ConsoleState::list(console, restorer);
    return true;
}

std::vector<StateMember> stateMembers(Console& console) {
    Namer namer;
    ConsoleState::list(console, namer);
    return namer.members;
}

std::vector<uint8_t> sha256(const uint8_t* data, std::size_t size) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, data);
    std::vector<uint8_t> digest(SHA256_DIGEST_SIZE);
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest.data());
    return digest;
}

// The program is hashed as it stands at the call, so a digest taken after patchProgram has changed
// a byte differs from one taken at insertion. With chr_banks at 0 the character memory is RAM and
// stays out, so what a game has drawn there does not alter the identity.
std::vector<uint8_t> imageDigest(const Cartridge& cart) {
    if (!cart.mapper)
        return {};
    // Whether the board has program RAM is the header's too.
    std::vector<uint8_t> bytes = {cart.mapper_id, static_cast<uint8_t>(cart.mirror), cart.prg_banks,
                                  cart.chr_banks, static_cast<uint8_t>(cart.prg_ram.empty() ? 0 : 1)};
    bytes.insert(bytes.end(), cart.prg_memory.begin(), cart.prg_memory.end());
    // Character RAM is the console's state; character ROM is part of the image.
    if (cart.chr_banks != 0)
        bytes.insert(bytes.end(), cart.chr_memory.begin(), cart.chr_memory.end());
    return sha256(bytes.data(), bytes.size());
}

} // namespace nes
