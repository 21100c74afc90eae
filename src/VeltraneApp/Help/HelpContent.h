#pragma once
// The instrument's built-in manual: sections of typed blocks (paragraphs, subheadings, tables of keys,
// tables of parameters, notes and monospaced lines), shown by the HUD's help panel.
//
// The manual is constant data compiled into the program: every list is a constexpr table and every
// text a string_view into it, so reading it allocates nothing and never fails. Texts may carry two
// inline marks, a span between double asterisks (strong, the names of on-screen buttons) and a span
// between backticks (a key or a short code); the panel renders them, everything else is literal.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace veltrane {

// One element of a key row: a key cap, or a separator shown between caps.
struct HelpKeyPart {
    enum class Kind : std::uint8_t { cap, separator };
    Kind kind = Kind::cap;
    std::string_view text;

    friend constexpr bool operator==(const HelpKeyPart&, const HelpKeyPart&) = default;
};

// The caps and separators of a key row's text, found as it is walked: a space ends a cap and is never
// shown; "/", "," and the en dash "–" end a cap and stand as separators; anything else, modifier
// names and "+" included, belongs to the cap ("Ctrl+Alt+F" is one cap).
class HelpKeyParts {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = HelpKeyPart;
        using difference_type = std::ptrdiff_t;
        using pointer = const HelpKeyPart*;
        using reference = const HelpKeyPart&;

        constexpr Iterator() = default;
        constexpr Iterator(std::string_view keys, std::size_t at) : keys_(keys), next_(at) { advance(); }

        constexpr const HelpKeyPart& operator*() const { return part_; }
        constexpr const HelpKeyPart* operator->() const { return &part_; }
        constexpr Iterator& operator++()
        {
            advance();
            return *this;
        }
        constexpr Iterator operator++(int)
        {
            Iterator before = *this;
            advance();
            return before;
        }
        friend constexpr bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

    private:
        static constexpr std::string_view enDash = "\u2013";

        // The length of the separator at `i`, or 0.
        constexpr std::size_t separatorAt(std::size_t i) const
        {
            if (keys_[i] == '/' || keys_[i] == ',') return 1;
            return keys_.substr(i, enDash.size()) == enDash ? enDash.size() : 0;
        }
        constexpr void advance()
        {
            std::size_t i = next_;
            while (i < keys_.size() && keys_[i] == ' ') ++i;
            at_ = i;
            if (i == keys_.size()) return;
            if (const std::size_t n = separatorAt(i)) {
                part_ = {HelpKeyPart::Kind::separator, keys_.substr(i, n)};
                next_ = i + n;
                return;
            }
            std::size_t end = i;
            while (end < keys_.size() && keys_[end] != ' ' && separatorAt(end) == 0) ++end;
            part_ = {HelpKeyPart::Kind::cap, keys_.substr(i, end - i)};
            next_ = end;
        }

        std::string_view keys_;
        std::size_t at_ = 0;   // where the current part starts; the text's size at the end
        std::size_t next_ = 0; // where the search for the next part starts
        HelpKeyPart part_;
    };

    constexpr explicit HelpKeyParts(std::string_view keys) : keys_(keys) {}
    constexpr Iterator begin() const { return Iterator(keys_, 0); }
    constexpr Iterator end() const { return Iterator(keys_, keys_.size()); }
    constexpr std::size_t size() const
    {
        std::size_t n = 0;
        for (auto it = begin(); it != end(); ++it) ++n;
        return n;
    }

private:
    std::string_view keys_;
};

// One row of a table of keys: "Z / X", "Octave down / up".
struct HelpKey {
    std::string_view keys;
    std::string_view action;

    constexpr HelpKeyParts parts() const { return HelpKeyParts(keys); }
    friend constexpr bool operator==(const HelpKey&, const HelpKey&) = default;
};

// One row of a table of named controls or parameters.
struct HelpParam {
    std::string_view name;
    std::string_view detail;

    friend constexpr bool operator==(const HelpParam&, const HelpParam&) = default;
};

struct HelpBlock {
    enum class Kind : std::uint8_t { paragraph, subheading, keys, params, note, mono };

    Kind kind = Kind::paragraph;
    std::string_view text;                   // paragraph, subheading, note
    std::span<const HelpKey> keys;           // keys
    std::span<const HelpParam> params;       // params
    std::span<const std::string_view> lines; // mono: shown verbatim, inner runs of spaces kept
    bool boxed = false;                      // mono: drawn in a box

    friend constexpr bool operator==(const HelpBlock& a, const HelpBlock& b)
    {
        return a.kind == b.kind && a.text == b.text && equal(a.keys, b.keys) && equal(a.params, b.params) &&
               equal(a.lines, b.lines) && a.boxed == b.boxed;
    }

private:
    template <class T>
    static constexpr bool equal(std::span<const T> a, std::span<const T> b)
    {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }
};

struct HelpSection {
    std::string_view id; // stable, lower case with hyphens: "getting-started"
    std::string_view title;
    std::span<const HelpBlock> blocks;

    friend constexpr bool operator==(const HelpSection& a, const HelpSection& b)
    {
        if (a.id != b.id || a.title != b.title || a.blocks.size() != b.blocks.size()) return false;
        for (std::size_t i = 0; i < a.blocks.size(); ++i)
            if (!(a.blocks[i] == b.blocks[i])) return false;
        return true;
    }
};

namespace HelpContent {
// The manual's 25 sections, in reading order.
std::span<const HelpSection> sections();
} // namespace HelpContent

} // namespace veltrane
