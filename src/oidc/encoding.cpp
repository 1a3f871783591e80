/*
 * Converts bytes and text to and from the encodings used in the sign-in: base64, form bodies and
 * HTML text. Both base64 encoders share encode() and differ in alphabet and padding; form encoding
 * builds on QueryEscape and form decoding on unescape, which reverses it. The functions keep no
 * state. Malformed input is reported as nullopt, or in DecodeForm by leaving the pair out.
 */
#include "oidc/encoding.hpp"

#include <algorithm>


namespace oidc {
namespace {

constexpr std::string_view kURLAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E, giving
// 19, 22, 5, 46 and so "TWFu".
std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups, which is exact with padding and slightly too much without: 4
    // bytes reserve 8 characters, of which the unpadded form uses 6.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Going through unsigned char keeps bytes from 0x80 upwards from being sign-extended over
        // their neighbours' bits.
        const auto n = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters, two bytes give three: a lone "M" is 0x4D0000, indexes 19
    // and 16, so "TQ", or "TQ==" when padded.
    if (rest > 0) {
        auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both hex digits must lie inside the text: a final "%41" passes, a final "%4" is
            // refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) { return encode(bytes, kURLAlphabet, false); }

std::string Base64Encode(std::string_view bytes) { return encode(bytes, kStdAlphabet, true); }

std::optional<std::string> Base64URLDecode(std::string_view text) {
    // A remainder of one character carries only 6 bits, less than a byte, so no encoder produces
    // this length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const auto position = kURLAlphabet.find(c);
        if (position == std::string_view::npos) return std::nullopt;
        // At most 6 unread bits are waiting here, so old bits may fall off the top of the unsigned
        // buffer without harm.
        buffer = (buffer << 6) | static_cast<unsigned>(position);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFFu);
        }
    }
    // Leftover bits must be zero for a canonical encoding.
    if (bits > 0 && (buffer & ((1u << bits) - 1u)) != 0) return std::nullopt;
    return out;
}

std::string QueryEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The unsigned value keeps the table indexes below within 0 to 15 for bytes above 0x7F.
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string EncodeForm(const FormFields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        // Each field writes at least "=", so a non-empty output reliably means that a field came
        // before.
        if (!out.empty()) out += '&';
        out += QueryEscape(key);
        out += '=';
        out += QueryEscape(value);
    }
    return out;
}

std::string EncodeFormSorted(FormFields fields) {
    std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return EncodeForm(fields);
}

FormFields DecodeForm(std::string_view body) {
    FormFields fields;
    while (!body.empty()) {
        const auto end = body.find('&');
        const auto pair = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (pair.empty()) continue;
        // Splits at the first "=" only: "a=b=c" gives "a" and "b=c", and a bare "a" gives an empty
        // value.
        const auto equals = pair.find('=');
        auto key = unescape(pair.substr(0, equals));
        auto value = unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!key || !value) continue;
        fields.emplace_back(std::move(*key), std::move(*value));
    }
    return fields;
}

std::string HTMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the "&" of a reference just written is not escaped again.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace oidc
