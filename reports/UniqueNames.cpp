// Unique test case names in a memory that does not grow with the passes of a loop.
//
// A name "<head> [<tail>]" whose tail holds numbers ("[i=3, j=7]", "[pass 12]") is split into a key,
// (classname, head, the tail with its numbers left out), and the tuple of those numbers. The split is a
// function of the name alone and the name can be rebuilt from key and tuple, so two names are equal
// exactly when their keys and tuples are. For each key the tuples taken are kept as runs: a run is the
// tuples of nested arithmetic progressions taken in loop order (the innermost number moving fastest), up
// to the latest one, which is what a loop of counted passes produces. A tuple that continues the
// current run extends it; any other starts a new run, and past a few runs they are remembered one by one.
#include "reports/UniqueNames.h"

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

// The key is written in place: a name is split per step.
class CKeyWriter {
public:
    CKeyWriter(std::string& key, std::size_t most) : m_Key(key) {
        if (key.size() < most)
            key.resize(most);
        m_At = key.data();
    }
    ~CKeyWriter() { m_Key.resize(static_cast<std::size_t>(m_At - m_Key.data())); }
    CKeyWriter(const CKeyWriter&) = delete;
    CKeyWriter& operator=(const CKeyWriter&) = delete;

    // The text with its length in front of it.
    void Put(std::string_view text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(m_At, &length, sizeof length);
        std::memcpy(m_At + sizeof length, text.data(), text.size());
        m_At += sizeof length + text.size();
    }

private:
    std::string& m_Key;
    char* m_At;
};

// Splits name into key and numbers; false when the name has no numbers to split off (the key is then
// of no use). A number is a run of digits as a counter prints it (no leading zero, at most 18 digits),
// negative when a '-' after '=' comes before it; anything else stays text. The text between numbers
// goes into the key with its length, so no two splits of different names meet.
bool Split(std::string_view classname, std::string_view name, std::string& key, CTuple& numbers) {
    if (name.empty() || name.back() != ']')
        return false;
    const std::size_t open = name.rfind(" [");
    if (open == std::string_view::npos)
        return false;
    CKeyWriter writer(key, classname.size() + name.size() + 4 * (kMaxNumbers + 3));
    writer.Put(classname);
    writer.Put(name.substr(0, open));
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
        writer.Put(name.substr(textFrom, from - textFrom));
        numbers.v[numbers.n++] = value;
        textFrom = end;
        i = end;
    }
    if (numbers.n == 0)
        return false;
    writer.Put(name.substr(textFrom));
    return true;
}

// The tuples of nested progressions taken in loop order, up to the latest. Number 0 is the outermost.
// A progression's step is learnt from its second value and its count when the number outside it moves
// on; the outermost one never ends. Kept as four rows of n numbers, so that a run costs 32 bytes a
// number: start, step (0: not known yet, one value so far), count (0: still open), and the latest
// tuple's place in each progression.
class CRun {
public:
    CRun(std::int64_t* data, std::size_t n) : m_Start(data), m_Step(data + n), m_Count(data + 2 * n), m_At(data + 3 * n), m_N(n) {}

    static void Begin(std::int64_t* data, const CTuple& t) {
        std::copy(t.v, t.v + t.n, data);
        std::fill(data + t.n, data + 4 * t.n, 0);
    }

    // The place of the number that moves when t is the next tuple of the run (the numbers inside it
    // start again); n when t is not the next tuple.
    std::size_t NextAt(const CTuple& t) const {
        std::size_t j = 0;
        while (j < m_N && t.v[j] == Value(j))
            ++j;
        if (j == m_N)
            return m_N;
        for (std::size_t i = j + 1; i < m_N; ++i)
            if (t.v[i] != m_Start[i] || (m_Count[i] != 0 && m_At[i] != m_Count[i] - 1))
                return m_N;
        if (m_Step[j] != 0 ? t.v[j] != Value(j) + m_Step[j] || (m_Count[j] != 0 && m_At[j] + 1 >= m_Count[j])
                           : m_Count[j] == 1)
            return m_N;
        return j;
    }

    // The run ends with its next tuple t, whose number j moved.
    void Extend(const CTuple& t, std::size_t j) {
        for (std::size_t i = j + 1; i < m_N; ++i) {
            if (m_Count[i] == 0)
                m_Count[i] = m_At[i] + 1;
            m_At[i] = 0;
        }
        if (m_Step[j] == 0)
            m_Step[j] = t.v[j] - m_Start[j];
        ++m_At[j];
    }

    bool Contains(const CTuple& t) const {
        bool below = false; // an earlier place already lies before the latest tuple's
        for (std::size_t i = 0; i < m_N; ++i) {
            std::int64_t place = 0;
            if (m_Step[i] == 0) {
                if (t.v[i] != m_Start[i])
                    return false;
            } else {
                const std::int64_t offset = t.v[i] - m_Start[i];
                if (offset % m_Step[i] != 0)
                    return false;
                place = offset / m_Step[i];
                if (place < 0 || (m_Count[i] != 0 && place >= m_Count[i]))
                    return false;
            }
            if (!below) {
                if (place > m_At[i])
                    return false;
                below = place < m_At[i];
            }
        }
        return true;
    }

private:
    std::int64_t Value(std::size_t i) const { return m_Start[i] + m_At[i] * m_Step[i]; }

    std::int64_t* m_Start;
    std::int64_t* m_Step;
    std::int64_t* m_Count;
    std::int64_t* m_At;
    std::size_t m_N;
};

std::uint64_t TupleHash(const CTuple& t) {
    return Fnv(14695981039346656037ull,
               std::string_view(reinterpret_cast<const char*>(t.v), t.n * sizeof t.v[0]));
}

} // namespace

struct CUniqueNames::CPasses {
    std::vector<std::int64_t> runs;           // 4n numbers a run; the last is the one being extended
    std::unordered_set<std::uint64_t> single; // past kMaxRuns runs: 64-bit hashes of the tuples
    std::size_t numbers = 0;                  // in each tuple of the key

    std::size_t Runs(std::size_t n) const { return runs.size() / (4 * n); }
    CRun Run(std::size_t index, std::size_t n) { return CRun(runs.data() + index * 4 * n, n); }
    void AddRun(const CTuple& t) {
        numbers = t.n;
        runs.resize(runs.size() + 4 * t.n);
        CRun::Begin(runs.data() + runs.size() - 4 * t.n, t);
    }

    // A key's tuples all have the same count of numbers: the key holds the text between them.
    bool Insert(const CTuple& t) {
        const std::size_t n = t.n;
        if (runs.empty()) {
            AddRun(t);
            return true;
        }
        const std::size_t count = Runs(n);
        CRun current = Run(count - 1, n);
        const bool others = count > 1 || !single.empty();
        auto inOthers = [&] {
            for (std::size_t i = 0; i + 1 < count; ++i)
                if (Run(i, n).Contains(t))
                    return true;
            return !single.empty() && single.count(TupleHash(t)) != 0;
        };
        // The next tuple of a run is never in that run already.
        if (const std::size_t moved = current.NextAt(t); moved != n) {
            if (others && inOthers())
                return false;
            current.Extend(t, moved);
            return true;
        }
        if (current.Contains(t) || (others && inOthers()))
            return false;
        if (count < kMaxRuns)
            AddRun(t);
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
        found = m_Passes.emplace(m_Key, CPasses()).first;
    return found->second.Insert(numbers);
}

void CUniqueNames::Take(std::string_view classname, std::string& name) {
    if (Insert(classname, name))
        return;
    const std::size_t base = name.size();
    unsigned& next = m_NextSuffix.try_emplace(PairHash(classname, name), 2u).first->second;
    for (unsigned n = next;; ++n) {
        char digits[16];
        const auto made = std::to_chars(digits, digits + sizeof digits, n);
        name.resize(base);
        name += " #";
        name.append(digits, made.ptr);
        if (Insert(classname, name)) {
            next = n + 1;
            return;
        }
    }
}

std::size_t CUniqueNames::Remembered() const {
    std::size_t entries = m_Plain.size() + m_NextSuffix.size();
    for (const auto& [key, passes] : m_Passes)
        entries += (passes.numbers != 0 ? passes.Runs(passes.numbers) : 0) + passes.single.size();
    return entries;
}
