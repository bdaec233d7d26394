// Checks a universal macOS program as the cross-build makes it, before it
// ships: an Intel and an Apple silicon slice, both executables in the
// two-level namespace (every symbol bound to a named library), loading no
// library but libSystem, IOKit and CoreFoundation, and the arm64 slice
// carrying a valid ad-hoc signature, without which macOS refuses to start
// it: every page hash of its code directory is recomputed here.
// Built and run on Linux by scripts/check-macos; it reads the file alone.
// Usage: macho_check PROGRAM... ; exit 0 when every program passes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t FAT_MAGIC = 0xcafebabe;
constexpr uint32_t MH_MAGIC_64 = 0xfeedfacf;
constexpr uint32_t MH_EXECUTE = 2;
constexpr uint32_t MH_TWOLEVEL = 0x80;
constexpr uint32_t CPU_X86_64 = 0x01000007;
constexpr uint32_t CPU_ARM64 = 0x0100000c;
constexpr uint32_t LC_LOAD_DYLIB = 0x0c;
constexpr uint32_t LC_LOAD_WEAK_DYLIB = 0x80000018;
constexpr uint32_t LC_REEXPORT_DYLIB = 0x8000001f;
constexpr uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
constexpr uint32_t LC_LOAD_UPWARD_DYLIB = 0x80000023;
constexpr uint32_t LC_CODE_SIGNATURE = 0x1d;
constexpr uint32_t CSMAGIC_EMBEDDED_SIGNATURE = 0xfade0cc0;
constexpr uint32_t CSMAGIC_CODEDIRECTORY = 0xfade0c02;
constexpr uint32_t CSSLOT_CODEDIRECTORY = 0;
constexpr uint32_t CS_ADHOC = 0x2;
constexpr uint8_t CS_HASHTYPE_SHA256 = 2;

const char* const ALLOWED_LIBRARIES[] = {
    "/usr/lib/libSystem.B.dylib",
    "/System/Library/Frameworks/IOKit.framework/Versions/A/IOKit",
    "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation",
};

using Bytes = std::vector<uint8_t>;

uint32_t big32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t little32(const Bytes& b, size_t at)
{
    return uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at];
}

// SHA-256 (FIPS 180-4), for the code directory's page hashes.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

void sha256_block(Sha256& s, const uint8_t* p)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    uint32_t add[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i)
        s.h[i] += add[i];
}

void sha256(const uint8_t* data, size_t size, uint8_t out[32])
{
    Sha256 s;
    size_t whole = size / 64 * 64;
    for (size_t at = 0; at < whole; at += 64)
        sha256_block(s, data + at);
    uint8_t tail[128] = {};
    size_t rest = size - whole;
    std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    size_t tail_size = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t at = 0; at < tail_size; at += 64)
        sha256_block(s, tail + at);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t(s.h[i] >> (24 - 8 * j));
}

struct Checker {
    const char* program;
    int faults = 0;
    void fault(const char* arch, const std::string& what)
    {
        std::fprintf(stderr, "%s (%s): %s\n", program, arch, what.c_str());
        ++faults;
    }
};

// The ad-hoc signature at [offset, offset + size) of the slice: its code
// directory must cover every byte before the signature, page by page.
bool signature_valid(Checker& c, const char* arch, const Bytes& slice, uint32_t offset, uint32_t size)
{
    if (uint64_t(offset) + size > slice.size() || size < 12 || big32(slice, offset) != CSMAGIC_EMBEDDED_SIGNATURE) {
        c.fault(arch, "no embedded signature where the load command says");
        return false;
    }
    uint32_t count = big32(slice, offset + 8);
    for (uint32_t i = 0; i < count && 12 + 8 * (i + 1) <= size; ++i) {
        uint32_t type = big32(slice, offset + 12 + 8 * i);
        uint32_t at = offset + big32(slice, offset + 16 + 8 * i);
        if (type != CSSLOT_CODEDIRECTORY)
            continue;
        if (uint64_t(at) + 44 > slice.size() || big32(slice, at) != CSMAGIC_CODEDIRECTORY) {
            c.fault(arch, "the code directory is damaged");
            return false;
        }
        uint32_t flags = big32(slice, at + 12);
        uint32_t hash_offset = big32(slice, at + 16);
        uint32_t code_slots = big32(slice, at + 28);
        uint32_t code_limit = big32(slice, at + 32);
        uint8_t hash_size = slice[at + 36];
        uint8_t hash_type = slice[at + 37];
        uint8_t page_shift = slice[at + 39];
        if (!(flags & CS_ADHOC))
            c.fault(arch, "the signature is not ad-hoc");
        if (hash_type != CS_HASHTYPE_SHA256 || hash_size != 32 || page_shift == 0 || page_shift > 20) {
            c.fault(arch, "the code directory's hashes are not SHA-256 pages");
            return false;
        }
        if (code_limit != offset) {
            c.fault(arch, "the signature does not cover all that comes before it");
            return false;
        }
        uint32_t page = 1u << page_shift;
        if (code_slots != (code_limit + page - 1) / page ||
            uint64_t(at) + hash_offset + uint64_t(code_slots) * 32 > slice.size()) {
            c.fault(arch, "the code directory's page count is wrong");
            return false;
        }
        for (uint32_t slot = 0; slot < code_slots; ++slot) {
            uint32_t start = slot * page;
            uint32_t length = code_limit - start < page ? code_limit - start : page;
            uint8_t digest[32];
            sha256(slice.data() + start, length, digest);
            if (std::memcmp(digest, slice.data() + at + hash_offset + 32 * slot, 32) != 0) {
                c.fault(arch, "page " + std::to_string(slot) + " does not match its signed hash");
                return false;
            }
        }
        return true;
    }
    c.fault(arch, "the signature has no code directory");
    return false;
}

void check_slice(Checker& c, const char* arch, const Bytes& slice, bool must_be_signed)
{
    if (slice.size() < 32 || little32(slice, 0) != MH_MAGIC_64) {
        c.fault(arch, "not a 64-bit Mach-O slice");
        return;
    }
    if (little32(slice, 12) != MH_EXECUTE)
        c.fault(arch, "not an executable");
    if (!(little32(slice, 24) & MH_TWOLEVEL))
        c.fault(arch, "symbols are not bound to named libraries (flat namespace)");
    uint32_t commands = little32(slice, 16);
    size_t at = 32;
    bool signed_ = false;
    for (uint32_t i = 0; i < commands; ++i) {
        if (at + 8 > slice.size()) {
            c.fault(arch, "load commands run past the file");
            return;
        }
        uint32_t cmd = little32(slice, at);
        uint32_t size = little32(slice, at + 4);
        if (size < 8 || at + size > slice.size()) {
            c.fault(arch, "a load command runs past the file");
            return;
        }
        if (cmd == LC_LOAD_DYLIB || cmd == LC_LOAD_WEAK_DYLIB || cmd == LC_REEXPORT_DYLIB ||
            cmd == LC_LAZY_LOAD_DYLIB || cmd == LC_LOAD_UPWARD_DYLIB) {
            uint32_t name_at = little32(slice, at + 8);
            std::string name(reinterpret_cast<const char*>(slice.data() + at + name_at),
                             strnlen(reinterpret_cast<const char*>(slice.data() + at + name_at), size - name_at));
            bool allowed = false;
            for (const char* library : ALLOWED_LIBRARIES)
                allowed = allowed || name == library;
            if (!allowed)
                c.fault(arch, "loads " + name);
        }
        if (cmd == LC_CODE_SIGNATURE)
            signed_ = signature_valid(c, arch, slice, little32(slice, at + 8), little32(slice, at + 12));
        at += size;
    }
    if (must_be_signed && !signed_)
        c.fault(arch, "carries no valid ad-hoc signature");
}

bool read_file(const char* path, Bytes* bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

int check_program(const char* path)
{
    Checker c{path};
    Bytes file;
    if (!read_file(path, &file) || file.size() < 8 || big32(file, 0) != FAT_MAGIC) {
        c.fault("-", "not a universal Mach-O program");
        return c.faults;
    }
    uint32_t count = big32(file, 4);
    bool have_intel = false, have_arm = false;
    for (uint32_t i = 0; i < count && 8 + 20 * (i + 1) <= file.size(); ++i) {
        size_t entry = 8 + 20 * i;
        uint32_t cpu = big32(file, entry);
        uint32_t offset = big32(file, entry + 8);
        uint32_t size = big32(file, entry + 12);
        if (uint64_t(offset) + size > file.size()) {
            c.fault("-", "a slice runs past the file");
            continue;
        }
        Bytes slice(file.begin() + offset, file.begin() + offset + size);
        if (cpu == CPU_X86_64) {
            have_intel = true;
            check_slice(c, "x86_64", slice, false);
        } else if (cpu == CPU_ARM64) {
            have_arm = true;
            // The kernel refuses to start an unsigned arm64 program.
            check_slice(c, "arm64", slice, true);
        } else {
            c.fault("-", "a slice of another architecture");
        }
    }
    if (!have_intel)
        c.fault("x86_64", "no Intel slice");
    if (!have_arm)
        c.fault("arm64", "no Apple silicon slice");
    if (c.faults == 0)
        std::printf("%s: x86_64 and arm64, libraries allowed, arm64 signed ad hoc: ok\n", path);
    return c.faults;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: macho_check PROGRAM...\n");
        return 2;
    }
    int faults = 0;
    for (int i = 1; i < argc; ++i)
        faults += check_program(argv[i]);
    return faults == 0 ? 0 : 1;
}
