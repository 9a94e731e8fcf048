/*
 * Turns the bytes of a response body into UTF-8, putting U+FFFD where they cannot be read, so a
 * caller gets text and has no error to handle. decode_refused_body chooses the decoder: a byte
 * order mark decides first, then the charset named in the content type, then UTF-8. The decoders
 * for UTF-8, UTF-16 and windows-1252 are written here and build their output through
 * append_code_point; the other charsets go through iconv. The only shared state is the label
 * table, which is built once and then only read.
 */
#include "services/auth/refused_body_text.hpp"

#include <cerrno>
#include <cstdint>
#include <vector>

#include <iconv.h>

#include "util/text.hpp"

namespace kestrune::services::auth {

namespace {

// U+FFFD written out as its three UTF-8 bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Writes one code point as one to four UTF-8 bytes, the first carrying the length and each later
// one 6 bits. U+20AC gives E2 82 AC. Nothing is checked here: callers must not pass a surrogate or
// a value above U+10FFFF, and each decoder rules these out beforehand.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-8 with every malformed sequence (the maximal subpart) replaced by U+FFFD.
std::string decode_utf8(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint32_t cp = 0;
        // The range allowed for the next byte. It is narrower than 80 to BF only for the second
        // byte after certain lead bytes.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms, and F5 upwards
        // because it would pass U+10FFFF. The narrowed ranges do the same for the second byte: E0
        // and F0 exclude overlong forms, ED surrogates, and F4 values above U+10FFFF. So ED A0 80
        // fails at A0 and yields three U+FFFD, one for each byte.
        if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; lo = b == 0xE0 ? 0xA0 : 0x80; hi = b == 0xED ? 0x9F : 0xBF; }
        else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; lo = b == 0xF0 ? 0x90 : 0x80; hi = b == 0xF4 ? 0x8F : 0xBF; }
        else { out += kReplacement; ++i; continue; }
        std::size_t j = 1;
        for (; j <= need && i + j < in.size(); ++j) {
            const auto c = static_cast<unsigned char>(in[i + j]);
            if (c < lo || c > hi) break;
            // Only the second byte has a special range; from the third on the usual one applies.
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The loop stopped early, at a wrong byte or at the end of the input. The bytes accepted
        // so far become one U+FFFD and the offending byte is read afresh: E2 82 41 stops with j at
        // 2, skips two bytes and then yields "A".
        if (j <= need) {
            out += kReplacement;
            i += j;
            continue;
        }
        append_code_point(out, cp);
        i += need + 1;
    }
    return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    // Reads two bytes, so the caller must have checked that at + 1 is inside the input. The bytes
    // 41 00 are 0x0041 in little-endian order and 0x4100 in big-endian.
    auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(in[at]);
        const auto b = static_cast<unsigned char>(in[at + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    while (i + 1 < in.size()) {
        const std::uint32_t u = unit(i);
        // Moved on before the look ahead, so that i already points at the possible second half of
        // a pair.
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                const std::uint32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which
                    // is U+1F600.
                    append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A high surrogate without its partner costs only its own two bytes; the unit after it
            // is read again by itself, so D83D 0041 yields U+FFFD and "A".
            out += kReplacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_code_point(out, u);
        }
    }
    if (i < in.size()) out += kReplacement;  // an odd byte at the end
    return out;
}

// windows-1252, which the Encoding Standard also uses for the ISO-8859-1 and ASCII labels.
std::string decode_windows_1252(std::string_view in) {
    // One entry for each byte from 0x80 to 0x9F, in order, hence the index c - 0x80. All other
    // bytes are their own code point.
    static constexpr std::uint16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // The loop variable has to be unsigned: where char is signed, a byte such as E9 would be
    // negative and miss its code point U+00E9.
    for (unsigned char c : in) append_code_point(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
    return out;
}

std::string trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// The encodings decoded here, by their Encoding Standard labels. Those without a decoder of ours go
// through iconv under the name given.
enum class Decoder { Utf8, Utf16Le, Utf16Be, Windows1252, Iconv, Replacement };

struct Charset {
    // The default matters: an empty Charset, which both lookups return when they find nothing,
    // means UTF-8.
    Decoder decoder = Decoder::Utf8;
    // Set only together with Decoder::Iconv, and null for the other decoders.
    const char* iconv_name = nullptr;
};

struct LabelGroup {
    Charset charset;
    // Views of string literals, which live as long as the program, so nothing here has to own the
    // text.
    std::vector<std::string_view> labels;
};

const std::vector<LabelGroup>& label_groups() {
    // Built on the first call, and safely so if several threads arrive at once. Labels must be
    // written in lower case, since charset_of_label lowers only the text it looks up. A label
    // entered in two groups would get the first one.
    static const std::vector<LabelGroup> groups = {
        {{Decoder::Windows1252}, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                                  "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                                  "us-ascii", "windows-1252", "x-cp1252"}},
        {{Decoder::Utf16Be}, {"unicodefffe", "utf-16be"}},
        {{Decoder::Utf16Le}, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {{Decoder::Replacement}, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {{Decoder::Iconv, "IBM866"}, {"866", "cp866", "csibm866", "ibm866"}},
        {{Decoder::Iconv, "ISO-8859-2"}, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                                          "iso_8859-2:1987", "l2", "latin2"}},
        {{Decoder::Iconv, "ISO-8859-3"}, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                                          "iso_8859-3:1988", "l3", "latin3"}},
        {{Decoder::Iconv, "ISO-8859-4"}, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                                          "iso_8859-4:1988", "l4", "latin4"}},
        {{Decoder::Iconv, "ISO-8859-5"}, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5",
                                          "iso88595", "iso_8859-5", "iso_8859-5:1988"}},
        {{Decoder::Iconv, "ISO-8859-6"}, {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                                          "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                                          "iso_8859-6", "iso_8859-6:1987"}},
        {{Decoder::Iconv, "ISO-8859-7"}, {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7",
                                          "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {{Decoder::Iconv, "ISO-8859-8"}, {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e",
                                          "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual",
                                          "csiso88598i", "iso-8859-8-i", "logical"}},
        {{Decoder::Iconv, "ISO-8859-10"}, {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {{Decoder::Iconv, "ISO-8859-13"}, {"iso-8859-13", "iso8859-13", "iso885913"}},
        {{Decoder::Iconv, "ISO-8859-14"}, {"iso-8859-14", "iso8859-14", "iso885914"}},
        {{Decoder::Iconv, "ISO-8859-15"}, {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {{Decoder::Iconv, "ISO-8859-16"}, {"iso-8859-16"}},
        {{Decoder::Iconv, "KOI8-R"}, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {{Decoder::Iconv, "KOI8-U"}, {"koi8-ru", "koi8-u"}},
        {{Decoder::Iconv, "MACINTOSH"}, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {{Decoder::Iconv, "CP874"}, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {{Decoder::Iconv, "CP1250"}, {"cp1250", "windows-1250", "x-cp1250"}},
        {{Decoder::Iconv, "CP1251"}, {"cp1251", "windows-1251", "x-cp1251"}},
        {{Decoder::Iconv, "CP1253"}, {"cp1253", "windows-1253", "x-cp1253"}},
        {{Decoder::Iconv, "CP1254"}, {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                                      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
        {{Decoder::Iconv, "CP1255"}, {"cp1255", "windows-1255", "x-cp1255"}},
        {{Decoder::Iconv, "CP1256"}, {"cp1256", "windows-1256", "x-cp1256"}},
        {{Decoder::Iconv, "CP1257"}, {"cp1257", "windows-1257", "x-cp1257"}},
        {{Decoder::Iconv, "CP1258"}, {"cp1258", "windows-1258", "x-cp1258"}},
        {{Decoder::Iconv, "MAC-CYRILLIC"}, {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {{Decoder::Iconv, "GBK"}, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
                                   "iso-ir-58", "x-gbk"}},
        {{Decoder::Iconv, "GB18030"}, {"gb18030"}},
        {{Decoder::Iconv, "BIG5-HKSCS"}, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {{Decoder::Iconv, "EUC-JP"}, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {{Decoder::Iconv, "ISO-2022-JP"}, {"csiso2022jp", "iso-2022-jp"}},
        {{Decoder::Iconv, "CP932"}, {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
                                     "x-sjis"}},
        {{Decoder::Iconv, "CP949"}, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                                     "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    };
    return groups;
}

Charset charset_of_label(const std::string& label) {
    const std::string lower = util::text::to_lower_ascii(label);
    for (const auto& group : label_groups()) {
        for (auto name : group.labels) {
            if (lower == name) return group.charset;
        }
    }
    // Unknown labels end here, and so does "utf-8" itself, which is not in the table because the
    // default already covers it.
    return {};
}

// Through iconv; a sequence it cannot read becomes U+FFFD and decoding goes on after its first byte.
std::string decode_iconv(std::string_view in, const char* from) {
    iconv_t cd = ::iconv_open("UTF-8", from);
    // An iconv that does not know the name must not cost the caller the text: the body is read as
    // UTF-8 instead, with U+FFFD where that does not fit.
    if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(in);
    std::string out;
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[1024];
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        // Moves src, left, dst and room forward by what it converted, even when it stops with an
        // error; that is why the output is kept before the result is looked at.
        const std::size_t done = ::iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (done != static_cast<std::size_t>(-1)) break;
        // The buffer was full, which is no fault of the input: the next round goes on from the new
        // src with an empty buffer.
        if (errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EINVAL) break;  // cut off at the end
        // What remains is a sequence that iconv cannot read, with src left at its start. Without
        // stepping over a byte the loop would meet it again for ever. The call below then puts the
        // converter back into its initial state.
        ++src;
        --left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush a stateful encoding's closing shift.
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    ::iconv_close(cd);
    return out;
}

// Walks through the parameters after the first semicolon and lets the first one named charset
// decide, even if its label is unknown. For text/html; charset="Latin1" the name is matched
// without regard to case, the quotes are dropped and the result is windows-1252.
Charset charset_of_content_type(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = rest.substr(0, next);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            util::text::to_lower_ascii(trim_blanks(param.substr(0, eq))) == "charset") {
            std::string value = trim_blanks(param.substr(eq + 1));
            // The size is tested first because front and back need a non-empty text, and because a
            // lone quote mark would otherwise count as both the opening and the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return charset_of_label(value);
        }
        // next counts from the start of rest, which lies one past the semicolon at at. In "a/b;
        // x=1; charset=gbk" at is 3 and next is 4, so the next semicolon is at 8.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return {};
}

}  // namespace

std::string decode_refused_body(std::string_view body, std::string_view content_type) {
    // A byte order mark outranks the content type and is cut off, so it does not show up in the
    // text.
    if (body.starts_with("\xEF\xBB\xBF")) return decode_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
    const Charset charset = charset_of_content_type(content_type);
    switch (charset.decoder) {
        case Decoder::Utf16Le: return decode_utf16(body, false);
        case Decoder::Utf16Be: return decode_utf16(body, true);
        case Decoder::Windows1252: return decode_windows_1252(body);
        case Decoder::Iconv: return decode_iconv(body, charset.iconv_name);
        // The labels of this group are not decoded at all: a body of whatever length becomes a
        // single U+FFFD, and an empty one stays empty.
        case Decoder::Replacement: return body.empty() ? std::string() : std::string(kReplacement);
        case Decoder::Utf8: break;
    }
    // Reached for a UTF-8 result, which includes a missing content type, one without a charset and
    // an unknown label.
    return decode_utf8(body);
}

}  // namespace kestrune::services::auth
