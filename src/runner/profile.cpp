/*
 * Charges the recorded cycles of each address to a function and a source line, then prints the
 * result as callgrind text or a short table. ProfileBuilder first gives every address an owner
 * key; build() turns keys into function indexes as it meets them, sums costs, joins calls by
 * source position and works out inclusive cycles last. Calls refer to functions by index in
 * profile.functions, so that vector must keep its order once calls are recorded. callgrindText and
 * profileSummary only read the finished profile; the summary sorts pointers and leaves the
 * functions in place.
 */
#include "profile.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "coverage.h"
#include "io/text.h"

namespace nes {

namespace {

constexpr const char* UNKNOWN_FILE = "???";

// Who owns an address: a function of the debug file, a routine that begins where the run entered code,
// or a stretch of code before any of those. Kept as kind << 32 | index or address.
enum OwnerKind : uint64_t { DEBUG_FUNCTION = 0, ENTERED = 1, BEFORE_ANY = 2 };
// Keys of different kinds cannot collide while the value fits in 32 bits: ENTERED at $8000 is
// 0x100008000, BEFORE_ANY there is 0x200008000, and debug function 5 is just 5.
constexpr uint64_t owner(OwnerKind kind, uint64_t value) {
    return static_cast<uint64_t>(kind) << 32 | value;
}

// Holds references to the recorder, labels and sources, which must outlive it. One builder serves
// one build(), which moves the profile out.
class ProfileBuilder {
  public:
    ProfileBuilder(const InstructionRecorder& recorded, const Labels& names, SourceFiles& found)
        : record(recorded), labels(names), sources(found), info(names.debugInfo()),
          owners(InstructionRecorder::ADDRESSES) {
        findOwners();
    }

    Profile build() {
        const std::vector<uint64_t>& cycles = record.cycles();
        for (uint32_t addr = 0; addr < InstructionRecorder::ADDRESSES; addr++) {
            if (cycles[addr] == 0)
                continue;
            // functionAt may grow profile.functions, so it has to finish before this reference is
            // bound; position() adds no functions and leaves the reference valid.
            Profile::Function& function = profile.functions[functionAt(static_cast<uint16_t>(addr))];
            function.costs[position(static_cast<uint16_t>(addr))] += cycles[addr];
            function.self += cycles[addr];
            profile.total += cycles[addr];
        }
        // Maps caller, callee and source position to an index in profile.calls. Two call
        // instructions on one source line that reach the same function become one Call with their
        // counts and cycles summed.
        std::map<std::tuple<std::size_t, std::size_t, Profile::Position>, std::size_t> sites;
        for (const auto& [key, calls] : record.calls()) {
            // The key packs both addresses: 0x80109000 is a call from $8010 to $9000.
            const auto site = static_cast<uint16_t>(key >> 16);
            const auto target = static_cast<uint16_t>(key & 0xFFFF);
            const std::size_t caller = functionAt(site);
            const std::size_t callee = functionAt(target);
            const Profile::Position at = position(site);
            const auto [found, added] =
                sites.emplace(std::make_tuple(caller, callee, at), profile.calls.size());
            if (added)
                profile.calls.push_back({caller, callee, at, 0, 0});
            profile.calls[found->second].count += calls.count;
            profile.calls[found->second].inclusive += calls.inclusive;
            profile.functions[callee].calls += calls.count;
        }
        // Roots add to a function's call count but have no caller, so they make no Call. This must
        // come before the vectors below are sized, as functionAt can still add functions here.
        for (const auto& [entry, count] : record.roots())
            profile.functions[functionAt(entry)].calls += count;

        // callgrind_annotate's inclusive cycles: a called function's are those of the calls to it.
        std::vector<uint64_t> incoming(profile.functions.size(), 0);
        std::vector<uint64_t> outgoing(profile.functions.size(), 0);
        std::vector<uint8_t> called(profile.functions.size(), 0);
        for (const Profile::Call& call : profile.calls) {
            incoming[call.callee] += call.inclusive;
            outgoing[call.caller] += call.inclusive;
            called[call.callee] = 1;
        }
        for (std::size_t i = 0; i < profile.functions.size(); i++) {
            Profile::Function& function = profile.functions[i];
            // If main spends 100 cycles itself and calls sub from two places costing 30 and 50
            // inclusive, sub gets 80 and main, which nothing calls, gets 100 + 80 = 180.
            function.inclusive = called[i] ? incoming[i] : function.self + outgoing[i];
        }
        // Sorting makes the indexes held in `sites` stale, so it waits until they are no longer
        // used. callgrindText keeps this order when it lists a caller's calls.
        std::sort(profile.calls.begin(), profile.calls.end(),
                  [](const Profile::Call& a, const Profile::Call& b) {
                      return std::tie(a.caller, a.site, a.callee) < std::tie(b.caller, b.site, b.callee);
                  });
        // A member is not moved implicitly on return, so without std::move the whole profile would
        // be copied.
        return std::move(profile);
    }

  private:
    // One pass in address order, in which a debug function wins over an entry point. With entries
    // at $8000 and $8010 and a debug function over $8020-$802F, $8000-$800F and $8010-$801F get
    // separate ENTERED keys, the next 16 addresses the function's, and $8030 starts a BEFORE_ANY
    // stretch that lasts until the next entry or debug function.
    void findOwners() {
        const std::vector<uint8_t>& entries = record.entries();
        uint64_t entered = 0;
        bool in_entered = false;
        uint32_t stretch = 0; // the first address of the stretch of unowned code under way
        bool in_stretch = false;
        for (uint32_t addr = 0; addr < InstructionRecorder::ADDRESSES; addr++) {
            const DebugInfo::Function* function =
                info ? info->functionAt(static_cast<uint16_t>(addr)) : nullptr;
            if (function) {
                // The index comes from pointer distance, so functionAt must return an element of
                // info->functions().
                owners[addr] =
                    owner(DEBUG_FUNCTION, static_cast<uint64_t>(function - info->functions().data()));
                // Clearing both flags keeps code after the function from being credited to a
                // routine that began before it.
                in_entered = false;
                in_stretch = false;
                continue;
            }
            if (entries[addr]) {
                entered = owner(ENTERED, addr);
                in_entered = true;
            }
            if (in_entered) {
                owners[addr] = entered;
                continue;
            }
            if (!in_stretch)
                stretch = addr;
            in_stretch = true;
            owners[addr] = owner(BEFORE_ANY, stretch);
        }
    }

    // Returns the index of the function owning this address, creating it on first use. Only
    // functions with cycles or calls therefore reach the profile, numbered in the order they were
    // met. Growing the vector invalidates references to its elements, but indexes stay good.
    std::size_t functionAt(uint16_t addr) {
        const uint64_t key = owners[addr];
        const auto found = functions.find(key);
        if (found != functions.end())
            return found->second;
        const auto kind = static_cast<OwnerKind>(key >> 32);
        const auto value = static_cast<uint32_t>(key & 0xFFFFFFFF);
        std::string name;
        uint16_t entry = 0;
        if (kind == DEBUG_FUNCTION) {
            const DebugInfo::Function& function = info->functions()[value];
            name = function.name;
            entry = function.entry;
        } else {
            entry = static_cast<uint16_t>(value);
            const std::string* label = labels.nameAt(entry);
            name = label ? *label : "$" + hex(entry, 4);
        }
        // callgrindText identifies functions by name alone, so two sharing one would be merged by
        // a reader. A second `init`, entered at $8120, becomes `init $8120`.
        if (!used_names.insert(name).second) {
            name += " $" + hex(entry, 4);
            used_names.insert(name);
        }
        Profile::Function function;
        function.name = name;
        function.entry = position(entry);
        profile.functions.push_back(function);
        functions.emplace(key, profile.functions.size() - 1);
        return profile.functions.size() - 1;
    }

    Profile::Position position(uint16_t addr) {
        const DebugInfo::Line* line = info ? info->lineAt(addr) : nullptr;
        if (!line)
            return {UNKNOWN_FILE, 0};
        return {fileName(line->file), line->line};
    }

    // The file as found, else as the debug file names it, from the debug file's folder.
    const std::string& fileName(uint32_t id) {
        const auto found = files.find(id);
        if (found != files.end())
            return found->second;
        std::string name = UNKNOWN_FILE;
        // Dereferences `info` unchecked: position() calls here only after it has found a line,
        // which implies a debug file.
        if (const DebugInfo::File* file = info->file(id)) {
            std::error_code ignored;
            const auto source = sourcePath(*info, sources, id);
            const std::filesystem::path folder =
                std::filesystem::absolute(info->path(), ignored).parent_path();
            // Unlike coverage, a file that is not found keeps a path and its costs. If the
            // recorded name is already absolute, the / operator discards the folder.
            name = source ? *source : (folder / file->name).lexically_normal().string();
        }
        return files.emplace(id, name).first->second;
    }

    const InstructionRecorder& record;
    const Labels& labels;
    SourceFiles& sources;
    // Null when the labels have no debug file; code is then split by entry points alone.
    const DebugInfo* info;
    // One owner key per address, filled by the constructor before build() reads it.
    std::vector<uint64_t> owners;
    // From owner key to index in profile.functions.
    std::unordered_map<uint64_t, std::size_t> functions;
    std::set<std::string> used_names;
    std::unordered_map<uint32_t, std::string> files;
    Profile profile;
};

// Names by number, as callgrind's format compresses them: "(3) name" the first time, "(3)" after.
class NameTable {
  public:
    std::string operator()(const std::string& name) {
        // The number is worked out before the insertion, so the first name gets 1. For a known
        // name emplace keeps the old number. Calls must follow the order of the text, because the
        // first mention has to carry the name.
        const auto [found, added] = ids.emplace(name, ids.size() + 1);
        const std::string id = "(" + std::to_string(found->second) + ")";
        return added ? id + " " + name : id;
    }

  private:
    std::unordered_map<std::string, std::size_t> ids;
};

std::string rightAligned(const std::string& text, std::size_t width) {
    // The comparison guards the unsigned subtraction, which would wrap for text wider than the
    // column.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

} // namespace

Profile buildProfile(const InstructionRecorder& record, const Labels& labels, SourceFiles& sources) {
    return ProfileBuilder(record, labels, sources).build();
}

std::string callgrindText(const Profile& profile, const std::string& command) {
    std::string text = "# callgrind format\nversion: 1\ncreator: nes-run\ncmd: " + command +
                       "\npositions: line\nevents: Cycles\nsummary: " + std::to_string(profile.total) + "\n";
    // Files and functions are numbered separately. The fl=, fi= and cfi= lines share the file
    // table, and fn= and cfn= share the name table, so a callee named before its own block is
    // already known by number there.
    NameTable files;
    NameTable names;
    for (std::size_t i = 0; i < profile.functions.size(); i++) {
        const Profile::Function& function = profile.functions[i];
        const std::string& home = function.entry.file;
        text += "\nfl=" + files(home) + "\nfn=" + names(function.name) + "\n";
        // Its own file first, then each other one after an fi= line: the cost lines and the call sites
        // of a file follow the line that names it.
        std::set<std::string> others;
        for (const auto& [at, cycles] : function.costs)
            others.insert(at.file);
        for (const Profile::Call& call : profile.calls) {
            if (call.caller == i)
                others.insert(call.site.file);
        }
        // The home file goes first in `order`, so it is taken out here to keep its costs from
        // being written twice.
        others.erase(home);
        std::vector<std::string> order = {home};
        order.insert(order.end(), others.begin(), others.end());
        for (const std::string& file : order) {
            if (file != home)
                text += "fi=" + files(file) + "\n";
            for (const auto& [at, cycles] : function.costs) {
                if (at.file == file)
                    text += std::to_string(at.line) + " " + std::to_string(cycles) + "\n";
            }
            for (const Profile::Call& call : profile.calls) {
                if (call.caller != i || call.site.file != file)
                    continue;
                const Profile::Function& callee = profile.functions[call.callee];
                text += "cfi=" + files(callee.entry.file) + "\ncfn=" + names(callee.name) +
                        "\ncalls=" + std::to_string(call.count) + " " + std::to_string(callee.entry.line) +
                        "\n" + std::to_string(call.site.line) + " " + std::to_string(call.inclusive) + "\n";
            }
        }
    }
    return text;
}

std::string profileSummary(const Profile& profile, uint64_t frames, std::size_t rows) {
    std::vector<const Profile::Function*> order;
    order.reserve(profile.functions.size());
    for (const Profile::Function& function : profile.functions)
        order.push_back(&function);
    // Equal self cycles fall back to the name, which keeps the row order fixed. Sorting comes
    // before the cut so that the costliest functions are the ones kept.
    std::sort(order.begin(), order.end(), [](const Profile::Function* a, const Profile::Function* b) {
        return a->self != b->self ? a->self > b->self : a->name < b->name;
    });
    if (order.size() > rows)
        order.resize(rows);

    const std::vector<std::string> header = {"function", "self", "inclusive", "calls", "per frame"};
    std::vector<std::vector<std::string>> table = {header};
    for (const Profile::Function* function : order) {
        // Adding half the divisor rounds to the nearest cycle: 1000 cycles over 60 frames is 1030
        // / 60 = 17. With no frames a dash avoids dividing by zero.
        table.push_back({function->name, std::to_string(function->self), std::to_string(function->inclusive),
                         std::to_string(function->calls),
                         frames == 0 ? "-" : std::to_string((function->inclusive + frames / 2) / frames)});
    }
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : table) {
        for (std::size_t c = 0; c < row.size(); c++)
            widths[c] = std::max(widths[c], row[c].size());
    }
    std::string text = "profile: " + std::to_string(profile.total) + " cycles in " + std::to_string(frames) +
                       (frames == 1 ? " frame" : " frames") + "\n";
    for (const auto& row : table) {
        // The header is part of the table that set the widths, so no cell is wider than its column
        // and this subtraction cannot wrap.
        std::string line = row[0] + std::string(widths[0] - row[0].size(), ' ');
        for (std::size_t c = 1; c < row.size(); c++)
            line += "  " + rightAligned(row[c], widths[c]);
        text += line + "\n";
    }
    return text;
}

} // namespace nes
