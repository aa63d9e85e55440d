// The published PiPL byte format, written and read: a 16-bit 1, a 32-bit list version 0, a 32-bit
// property count, then per property the vendor and key as four-character codes, a 32-bit id, a 32-bit
// data length without padding and the data zero-padded to a multiple of 4 bytes. Little-endian
// throughout, four-character codes included ("8BIM" is stored as the bytes "MIB8").
// Header-only, below the host and the tools: the PiPL compiler writes it, the host and the checker of
// the Windows files read it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pipl {

// Where a deliverable carries its list: the ELF section of this name, or the PE resource of this type,
// id and language (English, United States). Resource compilers store the type name in capitals, and
// Windows looks it up in capitals.
inline constexpr const char* kSectionName = "PiPL";
inline constexpr const char* kResourceType = "PIPL";
inline constexpr uint16_t kResourceId = 16000;
inline constexpr uint16_t kResourceLanguage = 0x0409;

// What varies between deliverables; every other property is the same in all of them.
struct Identity {
    std::string name;      // "QM Clarifex"
    std::string matchName; // "ADBE Clarifex" or the display name
    uint32_t globalFlags = 0;
};

inline constexpr const char* kCategory = "Quillmoor NIMBRA";
inline constexpr const char* kKind = "eFKT";
inline constexpr const char* kEntryPoint = "main";
inline constexpr uint32_t kEffectVersion = 0x00200601;
inline constexpr uint32_t kReservedInfo = 8;
inline constexpr const char* kVendor = "8BIM";

// The keys of a deliverable's 11 properties, in their order; each has vendor kVendor and id 0.
inline constexpr std::array<const char*, 11> kKeys = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                                                      "eVER", "eINF", "eGLO", "eMNA", "aeFL"};
inline constexpr size_t kPropertyCount = kKeys.size();
inline constexpr uint16_t kPiPLVersionMajor = 2, kPiPLVersionMinor = 0;
inline constexpr uint16_t kSpecVersionMajor = 12, kSpecVersionMinor = 10;

struct Property {
    std::string vendor; // four characters
    std::string key;    // four characters
    uint32_t id = 0;
    std::vector<uint8_t> data; // without padding
};

inline void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline uint32_t Get16(const uint8_t* bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline uint32_t Get32(const uint8_t* bytes, size_t at) { return Get16(bytes, at) | (Get16(bytes, at + 2) << 16); }

// A four-character code as a little-endian 32-bit number: its first character in the high byte.
inline uint32_t FourCC(const std::string& code)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<uint8_t>(i < static_cast<int>(code.size()) ? code[i] : ' ');
    }
    return v;
}

inline std::string FourCCText(uint32_t v)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    }
    return s;
}

inline std::vector<uint8_t> PascalString(const std::string& s)
{
    std::vector<uint8_t> out(s.size() + 1);
    out[0] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), out.begin() + 1);
    return out;
}

inline std::vector<uint8_t> Bytes32(uint32_t v)
{
    std::vector<uint8_t> out;
    Put32(out, v);
    return out;
}

inline std::vector<uint8_t> Bytes16Pair(uint32_t major, uint32_t minor)
{
    std::vector<uint8_t> out;
    Put16(out, major);
    Put16(out, minor);
    return out;
}

// The 11 properties of a deliverable, in their order.
inline std::vector<Property> Properties(const Identity& id)
{
    std::vector<uint8_t> entry(kEntryPoint, kEntryPoint + 4);
    entry.push_back(0);
    std::vector<uint8_t> info;
    Put16(info, 0);
    const std::array<std::vector<uint8_t>, kPropertyCount> data = {
        Bytes32(FourCC(kKind)),
        PascalString(id.name),
        PascalString(kCategory),
        entry,
        Bytes16Pair(kPiPLVersionMajor, kPiPLVersionMinor),
        Bytes16Pair(kSpecVersionMajor, kSpecVersionMinor),
        Bytes32(kEffectVersion),
        info,
        Bytes32(id.globalFlags),
        PascalString(id.matchName),
        Bytes32(kReservedInfo),
    };
    std::vector<Property> props;
    for (size_t i = 0; i < kPropertyCount; ++i) {
        props.push_back(Property{kVendor, kKeys[i], 0, data[i]});
    }
    return props;
}

inline std::vector<uint8_t> EncodeProperties(const std::vector<Property>& props)
{
    std::vector<uint8_t> out;
    Put16(out, 1);
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(props.size()));
    for (const Property& p : props) {
        Put32(out, FourCC(p.vendor));
        Put32(out, FourCC(p.key));
        Put32(out, p.id);
        Put32(out, static_cast<uint32_t>(p.data.size()));
        out.insert(out.end(), p.data.begin(), p.data.end());
        out.insert(out.end(), (4 - p.data.size() % 4) % 4, 0);
    }
    return out;
}

inline std::vector<uint8_t> Encode(const Identity& id) { return EncodeProperties(Properties(id)); }

// Parses a whole list; false with a reason when the bytes are not one.
inline bool Decode(const uint8_t* bytes, size_t size, std::vector<Property>* props, std::string* why)
{
    if (size < 10) {
        *why = "shorter than its header";
        return false;
    }
    if (Get16(bytes, 0) != 1 || Get32(bytes, 2) != 0) {
        *why = "not a property list of version 0";
        return false;
    }
    const uint32_t count = Get32(bytes, 6);
    size_t at = 10;
    props->clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 16) {
            *why = "property " + std::to_string(i + 1) + " cut short";
            return false;
        }
        Property p;
        p.vendor = FourCCText(Get32(bytes, at));
        p.key = FourCCText(Get32(bytes, at + 4));
        p.id = Get32(bytes, at + 8);
        const uint32_t length = Get32(bytes, at + 12);
        at += 16;
        const size_t padded = (static_cast<size_t>(length) + 3) / 4 * 4;
        if (size - at < length) {
            *why = "data of property " + p.key + " cut short";
            return false;
        }
        p.data.assign(bytes + at, bytes + at + length);
        at += padded > size - at ? size - at : padded;
        props->push_back(std::move(p));
    }
    return true;
}

} // namespace pipl
