// Unique test case names in a memory that does not grow with the passes of a loop.
//
// A name "<head> [<tail>]" whose tail holds numbers ("[i=3, j=7]", "[pass 12]") is split into a key,
// (classname, head, the tail with its numbers left out), and the tuple of those numbers. The split is a
// function of the name alone and the name can be rebuilt from key and tuple, so two names are equal
// exactly when their keys and tuples are. For each key the tuples taken are kept as runs: a run is the
// tuples of nested arithmetic progressions taken in loop order (the innermost number moving fastest), up
// to the latest one, which is what a loop of counted passes produces. A tuple that continues the
// current run extends it; any other starts a new run, and past a few runs they are remembered one by one.
#include "services/RunReportNames.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kMaxNumbers = 6;
constexpr std::size_t kMaxRuns = 8;

std::uint64_t Fnv(std::uint64_t hash, std::string_view text) {
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The pair's hash, with a separator no name holds.
std::uint64_t PairHash(std::string_view classname, std::string_view name) {
    std::uint64_t hash = Fnv(14695981039346656037ull, classname);
    hash = Fnv(hash, std::string_view("\0", 1));
    return Fnv(hash, name);
}

struct CTuple {
    std::int64_t v[kMaxNumbers];
    std::size_t n = 0;
};

void AppendLength(std::string& key, std::size_t size) {
    const auto length = static_cast<std::uint32_t>(size);
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
}

// Splits name into key (appended) and numbers; false when the name has no numbers to split off. A
// number is a run of digits as a counter prints it (no leading zero, at most 18 digits), negative when
// a '-' after '=' comes before it; anything else stays text. The text between numbers goes into the
// key with its length, so no two splits of different names meet.
bool Split(std::string_view classname, std::string_view name, std::string& key, CTuple& numbers) {
    if (name.empty() || name.back() != ']')
        return false;
    const std::size_t open = name.rfind(" [");
    if (open == std::string_view::npos)
        return false;
    key.clear();
    AppendLength(key, classname.size());
    key.append(classname);
    AppendLength(key, open);
    key.append(name.substr(0, open));
    numbers.n = 0;
    std::size_t textFrom = open;
    for (std::size_t i = open; i < name.size();) {
        if (name[i] < '0' || name[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9')
            ++end;
        const std::size_t digits = end - i;
        if ((digits > 1 && name[i] == '0') || digits > 18) {
            i = end;
            continue;
        }
        std::int64_t value = 0;
        std::from_chars(name.data() + i, name.data() + end, value);
        std::size_t from = i;
        if (value != 0 && i >= 2 && name[i - 1] == '-' && name[i - 2] == '=') {
            value = -value;
            --from;
        }
        if (numbers.n == kMaxNumbers)
            return false;
        AppendLength(key, from - textFrom);
        key.append(name.substr(textFrom, from - textFrom));
        numbers.v[numbers.n++] = value;
        textFrom = end;
        i = end;
    }
    if (numbers.n == 0)
        return false;
    AppendLength(key, name.size() - textFrom);
    key.append(name.substr(textFrom));
    return true;
}

// The tuples of nested progressions taken in loop order, up to the latest. Number 0 is the outermost.
// A progression's step is learnt from its second value and its count when the number outside it moves
// on; the outermost one never ends.
struct CRun {
    std::int64_t start[kMaxNumbers];
    std::int64_t step[kMaxNumbers];  // 0: not known yet (one value so far)
    std::int64_t count[kMaxNumbers]; // 0: still open
    std::int64_t at[kMaxNumbers];    // the latest tuple's place in each progression
    std::size_t n = 0;

    explicit CRun(const CTuple& t) : n(t.n) {
        for (std::size_t i = 0; i < n; ++i) {
            start[i] = t.v[i];
            step[i] = count[i] = at[i] = 0;
        }
    }

    std::int64_t Value(std::size_t i) const { return start[i] + at[i] * step[i]; }

    // The place of the number that moves when t is the next tuple of the run (the numbers inside it
    // start again); n when t is not the next tuple.
    std::size_t NextAt(const CTuple& t) const {
        std::size_t j = 0;
        while (j < n && t.v[j] == Value(j))
            ++j;
        if (j == n)
            return n;
        for (std::size_t i = j + 1; i < n; ++i)
            if (t.v[i] != start[i] || (count[i] != 0 && at[i] != count[i] - 1))
                return n;
        if (step[j] != 0 ? t.v[j] != Value(j) + step[j] || (count[j] != 0 && at[j] + 1 >= count[j])
                         : count[j] == 1)
            return n;
        return j;
    }

    // The run ends with its next tuple t, whose number j moved.
    void Extend(const CTuple& t, std::size_t j) {
        for (std::size_t i = j + 1; i < n; ++i) {
            if (count[i] == 0)
                count[i] = at[i] + 1;
            at[i] = 0;
        }
        if (step[j] == 0)
            step[j] = t.v[j] - start[j];
        ++at[j];
    }

    bool Contains(const CTuple& t) const {
        bool below = false; // an earlier place already lies before the latest tuple's
        for (std::size_t i = 0; i < n; ++i) {
            std::int64_t place = 0;
            if (step[i] == 0) {
                if (t.v[i] != start[i])
                    return false;
            } else {
                const std::int64_t offset = t.v[i] - start[i];
                if (offset % step[i] != 0)
                    return false;
                place = offset / step[i];
                if (place < 0 || (count[i] != 0 && place >= count[i]))
                    return false;
            }
            if (!below) {
                if (place > at[i])
                    return false;
                below = place < at[i];
            }
        }
        return true;
    }
};

std::uint64_t TupleHash(const CTuple& t) {
    return Fnv(14695981039346656037ull,
               std::string_view(reinterpret_cast<const char*>(t.v), t.n * sizeof t.v[0]));
}

} // namespace

struct CUniqueNames::CPasses {
    std::vector<CRun> runs; // the last is the one being extended
    std::unordered_set<std::uint64_t> single; // past kMaxRuns runs: 64-bit hashes of the tuples

    bool Insert(const CTuple& t) {
        if (runs.empty()) {
            runs.emplace_back(t);
            return true;
        }
        CRun& current = runs.back();
        const bool others = runs.size() > 1 || !single.empty();
        auto inOthers = [&] {
            for (std::size_t i = 0; i + 1 < runs.size(); ++i)
                if (runs[i].Contains(t))
                    return true;
            return !single.empty() && single.count(TupleHash(t)) != 0;
        };
        // The next tuple of a run is never in that run already.
        if (const std::size_t moved = current.NextAt(t); moved != current.n) {
            if (others && inOthers())
                return false;
            current.Extend(t, moved);
            return true;
        }
        if (current.Contains(t) || (others && inOthers()))
            return false;
        if (runs.size() < kMaxRuns)
            runs.emplace_back(t);
        else
            single.insert(TupleHash(t));
        return true;
    }
};

CUniqueNames::CUniqueNames() = default;
CUniqueNames::~CUniqueNames() = default;
CUniqueNames::CUniqueNames(CUniqueNames&&) noexcept = default;
CUniqueNames& CUniqueNames::operator=(CUniqueNames&&) noexcept = default;

bool CUniqueNames::Insert(std::string_view classname, std::string_view name) {
    CTuple numbers;
    if (!Split(classname, name, m_Key, numbers))
        return m_Plain.insert(PairHash(classname, name)).second;
    auto found = m_Passes.find(m_Key);
    if (found == m_Passes.end())
        found = m_Passes.emplace(m_Key, std::make_unique<CPasses>()).first;
    return found->second->Insert(numbers);
}

void CUniqueNames::Take(std::string_view classname, std::string& name) {
    if (Insert(classname, name))
        return;
    const std::size_t base = name.size();
    for (unsigned n = 2;; ++n) {
        char digits[16];
        const auto made = std::to_chars(digits, digits + sizeof digits, n);
        name.resize(base);
        name += " #";
        name.append(digits, made.ptr);
        if (Insert(classname, name))
            return;
    }
}

std::size_t CUniqueNames::Remembered() const {
    std::size_t entries = m_Plain.size();
    for (const auto& [key, passes] : m_Passes)
        entries += passes->runs.size() + passes->single.size();
    return entries;
}
