// The fields of the worker's messages that take more than a line to write or read.
#include "calls/WorkerMessages.h"

#include "services/IniArgs.h"
#include "services/OutputBuffer.h"
#include "ztsuite/Exceptions.h"

#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

namespace calls_detail {

// Adopts the first non-empty part as a view and copies only when another part arrives, so a
// message with one text costs no allocation. An empty part before it leaves the writer in its
// initial state, and the next part is again only referred to. Until a join, the caller's data must
// outlive the send.
void CMessageWriter::Text(std::string_view part) {
    if (!m_Joined && m_Text.empty()) {
        m_Text = part;
        return;
    }
    if (!m_Joined) {
        // The adopted view has to move into m_Owned before the new part is appended, or the
        // earlier text would be lost: WrittenText returns m_Owned alone once m_Joined is set.
        m_Owned.assign(m_Text);
        m_Joined = true;
    }
    m_Owned += part;
}

std::wstring CWideText::Wide() const {
    // The division drops an incomplete trailing unit: with a four-byte wchar_t, 10 bytes give 2
    // characters and the last 2 bytes are ignored.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

CWorkerState CWorkerState::Of(const CAppState& app) {
    CWorkerState state;
    state.logVerbosity = app.m_LogVerbosity;
    state.validation = app.m_Validation;
    state.runType = app.m_RunType;
    state.promptForParams = app.m_PromptForParams;
    state.promptForParamsMode = app.m_PromptForParamsMode;
    state.waitSelector = app.m_WaitSelector;
    state.minDisplayUpdateTime = app.m_MinDisplayUpdateTime;
    return state;
}

// Overwrites just the seven fields that Of copies; the rest of `app` keeps its values. A field
// added to one must be added to the other, and to Encode and Decode.
void CWorkerState::ApplyTo(CAppState& app) const {
    app.m_LogVerbosity = logVerbosity;
    app.m_Validation = validation;
    app.m_RunType = runType;
    app.m_PromptForParams = promptForParams;
    app.m_PromptForParamsMode = promptForParamsMode;
    app.m_WaitSelector = waitSelector;
    app.m_MinDisplayUpdateTime = minDisplayUpdateTime;
}

void CWorkerState::Encode(CMessageWriter& out) const {
    out.Word(logVerbosity);
    out.Word(validation);
    out.Word(static_cast<std::uint64_t>(runType));
    out.Word(promptForParams);
    // Going through the unsigned 32-bit type keeps a negative mode from being sign-extended: -1
    // travels as 0xFFFFFFFF, and Decode's narrowing cast gives -1 again.
    out.Word(static_cast<std::uint32_t>(promptForParamsMode));
    out.Word(waitSelector);
    out.Word(minDisplayUpdateTime);
}

void CWorkerState::Decode(CMessageReader& in) {
    logVerbosity = static_cast<std::uint8_t>(in.Word());
    validation = static_cast<std::uint8_t>(in.Word());
    runType = static_cast<ERunType>(in.Word());
    promptForParams = static_cast<std::uint8_t>(in.Word());
    promptForParamsMode = static_cast<std::int32_t>(in.Word());
    waitSelector = static_cast<std::uint8_t>(in.Word());
    minDisplayUpdateTime = static_cast<std::uint32_t>(in.Word());
}

// Uses five words: three values and the lengths of the two names. The display text carries no
// length because it is whatever remains, so it has to stay the last field.
void CVariableFields::Encode(CMessageWriter& out) const {
    out.Word(static_cast<std::uint32_t>(type));
    out.Word(isDefine ? 1 : 0);
    out.Word(value);
    out.SizedText(name.bytes);
    out.SizedText(configName.bytes);
    out.Text(displayText.bytes);
}

void CVariableFields::Decode(CMessageReader& in) {
    type = static_cast<EDataType>(static_cast<std::int32_t>(in.Word()));
    isDefine = in.Word() != 0;
    value = in.Word();
    name = CWideText::FromBytes(in.SizedText());
    configName = CWideText::FromBytes(in.SizedText());
    displayText = CWideText::FromBytes(in.Text());
}

// The state's seven words come first, then the path's length. The arguments take the rest of the
// text, NULs included.
void CLoad::Encode(CMessageWriter& out) const {
    state.Encode(out);
    out.SizedText(path);
    out.Text(arguments);
}

void CLoad::Decode(CMessageReader& in) {
    state.Decode(in);
    path = in.SizedText();
    arguments = in.Text();
}

// "I" section NUL key NUL value NUL for an INI entry, "C" key NUL value NUL for the command line.
std::string PackArguments(const CIniArgs* args) {
    // No entry count is stored; the reader goes on until the text is used up. Section "A", key
    // "b", value "1" becomes I A NUL b NUL 1 NUL. Since NUL is the separator, no part may contain
    // one. A null store packs to an empty text.
    std::string packed;
    if (args == nullptr)
        return packed;
    const auto add = [&](const std::string& part) {
        packed += part;
        packed += '\0';
    };
    for (const auto& [section, keys] : args->IniValues())
        for (const auto& [key, value] : keys) {
            packed += 'I';
            add(section);
            add(key);
            add(value);
        }
    for (const auto& [key, value] : args->CommandLineArgs()) {
        packed += 'C';
        add(key);
        add(value);
    }
    return packed;
}

void CReceivedArguments::Unpack(std::string_view packed) {
    std::vector<std::string> parts;
    while (!packed.empty()) {
        const char tag = packed.front();
        packed.remove_prefix(1);
        const int count = tag == 'I' ? 3 : 2;
        parts.clear();
        for (int i = 0; i < count && !packed.empty(); ++i) {
            const std::size_t end = packed.find('\0');
            parts.emplace_back(packed.substr(0, end));
            // An empty field still counts as a part, since its NUL is found at position 0. Without
            // a NUL the rest is the part, and the view must be emptied explicitly: npos + 1 wraps
            // to 0, which would remove nothing and read the same part again.
            packed.remove_prefix(end == std::string_view::npos ? packed.size() : end + 1);
        }
        if (tag == 'I' && parts.size() == 3)
            AddArg(parts[0], parts[1], parts[2]);
        else if (tag == 'C' && parts.size() == 2)
            m_CmdLineArgs[parts[0]] = parts[1];
    }
}

// `count` must not exceed kMaxCallArguments, as that many slots are read from the array.
void CCall::Encode(CMessageWriter& out) const {
    static_assert(kMaxCallArguments <= 20, "a mask of 20 bits per kind of slot");
    out.Word(function);
    // Bits 0-19 hold byReference, 20-39 display, 40-47 the count, 48 stateFollows and 49
    // refreshMirrors. Two arguments, the second by reference, with state following, give
    // 0x1020000000002.
    out.Word((std::uint64_t{byReference} & 0xFFFFF) | (std::uint64_t{display} & 0xFFFFF) << 20 |
             std::uint64_t{count & 0xFF} << 40 | std::uint64_t{stateFollows} << 48 |
             std::uint64_t{refreshMirrors} << 49);
    for (std::uint32_t i = 0; i < count; ++i)
        out.Word(slots[i]);
    if (stateFollows)
        state.Encode(out);
}

void CCall::Decode(CMessageReader& in) {
    function = in.Word();
    const std::uint64_t shape = in.Word();
    byReference = static_cast<std::uint32_t>(shape & 0xFFFFF);
    display = static_cast<std::uint32_t>(shape >> 20 & 0xFFFFF);
    // The cap keeps the loop below inside `slots`, whatever count the word carries.
    count = std::min<std::uint32_t>(static_cast<std::uint32_t>(shape >> 40 & 0xFF), kMaxCallArguments);
    stateFollows = (shape >> 48 & 1) != 0;
    refreshMirrors = (shape >> 49 & 1) != 0;
    for (std::uint32_t i = 0; i < count; ++i)
        slots[i] = in.Word();
    if (stateFollows)
        state.Decode(in);
}

// `packed` is the caller's buffer and must stay alive and unchanged until the message is sent,
// because `items` is a view of it.
void CPaneItems::Take(COutputBuffer& pane, std::string& packed) {
    static_assert(std::is_trivially_copyable_v<CFormatInfo>, "formats travel as bytes");
    COutputDataTable* table = pane.GetText();
    packed.clear();
    for (const COutputEntry& entry : *table) {
        packed += entry.hasText ? '\1' : '\0';
        // The format goes as its raw memory, so both processes must be built with the same
        // CFormatInfo layout.
        packed.append(reinterpret_cast<const char*>(&entry.format), sizeof(CFormatInfo));
        const std::uint64_t length = entry.text.size() * sizeof(wchar_t);
        packed.append(reinterpret_cast<const char*>(&length), sizeof length);
        packed += CWideText(entry.text).bytes;
    }
    // The count is read before the table is deleted, and `items` is set only after the last
    // append, which could have moved the buffer.
    count = table->size();
    items = packed;
    COutputBuffer::DeleteDataTable(table);
}

// Items are added as they are read, so those before a cut one are already in the pane when the
// exception is thrown. Bytes beyond the last counted item are ignored.
void CPaneItems::AddTo(COutputBuffer& pane) const {
    std::string_view bytes = items;
    for (std::uint64_t i = 0; i < count; ++i) {
        CFormatInfo format;
        std::uint64_t length = 0;
        if (bytes.size() < 1 + sizeof format + sizeof length)
            throw CTestSuiteException("The worker process sent pane text cut short.");
        const bool hasText = bytes[0] != '\0';
        // Texts of varying length put the following headers at arbitrary offsets, so the fields
        // are copied out instead of being read through a cast pointer.
        std::memcpy(&format, bytes.data() + 1, sizeof format);
        std::memcpy(&length, bytes.data() + 1 + sizeof format, sizeof length);
        bytes.remove_prefix(1 + sizeof format + sizeof length);
        if (length > bytes.size())
            throw CTestSuiteException("The worker process sent pane text cut short.");
        if (hasText)
            pane.AddItem(std::wstring_view(CWideText::FromBytes(bytes.substr(0, length)).Wide()), &format);
        else
            pane.AddFormat(&format);
        // Done for a format alone too, so that the next header is found whatever length this one
        // stated.
        bytes.remove_prefix(length);
    }
}

void CMeasure::Encode(CMessageWriter& out) const {
    const CMeasurement& m = measurement;
    out.Word(static_cast<std::uint64_t>(m.kind));
    out.Word(static_cast<std::uint64_t>(m.comparison));
    // The doubles travel as bit patterns, which keeps them exact, including infinities and NaNs; a
    // numeric cast to an integer would lose the fraction.
    out.Word(std::bit_cast<std::uint64_t>(m.value));
    out.Word(std::bit_cast<std::uint64_t>(m.low));
    out.Word(std::bit_cast<std::uint64_t>(m.high));
    out.SizedText(m.name);
    out.SizedText(m.unit);
    out.SizedText(m.text);
    out.SizedText(m.expected);
}

void CMeasure::Decode(CMessageReader& in) {
    CMeasurement& m = measurement;
    const std::uint64_t kind = in.Word(), comparison = in.Word();
    // Checked before the casts so that no value above these enumerators reaches the measurement.
    // An enumerator added after either one needs its bound raised here.
    if (kind > static_cast<std::uint64_t>(EMeasureKind::eText) ||
        comparison > static_cast<std::uint64_t>(EComparison::ePattern))
        throw CTestSuiteException("The worker process sent a measurement of an unknown kind.");
    m.kind = static_cast<EMeasureKind>(kind);
    m.comparison = static_cast<EComparison>(comparison);
    m.value = std::bit_cast<double>(in.Word());
    m.low = std::bit_cast<double>(in.Word());
    m.high = std::bit_cast<double>(in.Word());
    // The texts are copied out of the channel's text, so the measurement remains usable after the
    // next send.
    m.name = std::string(in.SizedText());
    m.unit = std::string(in.SizedText());
    m.text = std::string(in.SizedText());
    m.expected = std::string(in.SizedText());
}

} // namespace calls_detail
