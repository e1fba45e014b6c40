// How the load of a box file gets past damage: where the next frame begins after a frame that
// does not parse (the rules are stated in storage_backend.h). The bytes of a value can be made to
// look like frames, so a frame is believed only where the writer's lengths lead, and a search
// takes nothing that is not followed by whole frames up to the end of the file.
#include <unordered_set>

#include "backend/storage_backend.h"
#include "binary/binary_reader.h"
#include "binary/frame_helper.h"
#include "crypto/crc32.h"

namespace nestra {

namespace {

// A frame holds at least its length, a key type, a 4-byte key or a 1-byte key length, and its
// CRC.
constexpr uint32_t kSmallestFrame = 4 + 1 + 1 + 4;

uint32_t wordAt(std::span<const uint8_t> bytes, uint64_t at) {
    const uint8_t* p = bytes.data() + at;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Whether the bytes [from, to) read as a key and at most one value that ends exactly at `to`,
// as the writer leaves a frame's key and value (a deletion frame holds the key alone).
bool keyAndValueFill(std::span<const uint8_t> image, uint64_t from, uint64_t to, const TypeRegistryImpl& registry) {
    try {
        BinaryReaderImpl reader(image.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)), registry);
        reader.readKey();
        if (reader.availableBytes() > 0) reader.read();
        return reader.availableBytes() == 0;
    } catch (const std::exception&) {
        return false;  // the checksum matched by chance, or the content is not ours
    }
}

// Whether a whole frame, exactly as the writer writes one, starts at the offset. Cheap checks of
// the length and the key type come first, so that a search computes few checksums.
bool wholeFrameAt(std::span<const uint8_t> image, uint64_t at, const TypeRegistryImpl& registry) {
    const uint64_t remaining = image.size() - at;
    if (remaining < kSmallestFrame) return false;
    const uint32_t length = wordAt(image, at);
    if (length < kSmallestFrame || length > remaining) return false;
    const uint8_t keyType = image[at + 4];
    if (keyType > 1) return false;
    if (keyType == 1 && 4u + 2u + image[at + 5] + 4u > length) return false;
    if (Crc32::compute(image.data(), static_cast<size_t>(at), length - 4) != wordAt(image, at + length - 4)) return false;
    return keyAndValueFill(image, at + 4, at + length - 4, registry);
}

// The length of the frame at the offset when one flipped bit of its length field is all that is
// wrong with it: the one other length for which its CRC (counted with that length in the field)
// matches and its key and value read exactly up to the CRC. A write cut short never passes for
// one: its value needs every byte its own length gives it, more than a shorter length leaves.
std::optional<uint32_t> lengthBeforeFlip(std::span<const uint8_t> image, uint64_t at, const TypeRegistryImpl& registry) {
    const uint64_t remaining = image.size() - at;
    if (remaining < kSmallestFrame) return std::nullopt;
    const uint32_t stored = wordAt(image, at);
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t length = stored ^ (uint32_t{1} << bit);
        if (length < kSmallestFrame || length > remaining) continue;
        const uint8_t field[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        const uint32_t crc = Crc32::extend(Crc32::extend(0, field, 4), image.data() + at + 4, length - 8);
        if (crc == wordAt(image, at + length - 4) && keyAndValueFill(image, at + 4, at + length - 4, registry))
            return length;
    }
    return std::nullopt;
}

// Whether whole frames follow one another from the offset up to the end of the image. Offsets
// that were found not to lead there are remembered in `deadEnds`, so that a search that asks
// for many offsets reads each frame once.
bool wholeFramesToEnd(std::span<const uint8_t> image, uint64_t at, const TypeRegistryImpl& registry,
                      std::unordered_set<uint64_t>& deadEnds) {
    std::vector<uint64_t> walked;
    for (uint64_t p = at; p < image.size(); p += wordAt(image, p)) {
        if (deadEnds.count(p) || !wholeFrameAt(image, p, registry)) {
            deadEnds.insert(walked.begin(), walked.end());
            deadEnds.insert(p);
            return false;
        }
        walked.push_back(p);
    }
    return true;
}

// The first offset at or after `from` from which whole frames run to the end of the image.
std::optional<uint64_t> searchResumption(std::span<const uint8_t> image, uint64_t from, const TypeRegistryImpl& registry) {
    std::unordered_set<uint64_t> deadEnds;
    for (uint64_t at = from; at + kSmallestFrame <= image.size(); ++at)
        if (!deadEnds.count(at) && wholeFramesToEnd(image, at, registry, deadEnds)) return at;
    return std::nullopt;
}

// Where the damage that begins with the invalid frame at `at` ends (the end of the image for a
// torn end), and whether that end was found by a search or the frame's length could be read.
struct Extent {
    uint64_t to;
    bool searched = false;
    bool lengthRead = false;
};

Extent extentOfDamage(std::span<const uint8_t> image, uint64_t at, const TypeRegistryImpl& registry) {
    const uint64_t end = image.size();
    const uint64_t remaining = end - at;
    if (remaining < 4) return Extent{end};
    if (auto length = lengthBeforeFlip(image, at, registry)) return Extent{at + *length, false, true};
    const uint32_t stored = wordAt(image, at);
    if (stored >= kSmallestFrame) return Extent{stored > remaining ? end : at + stored, false, true};
    if (stored == 0) return Extent{end};
    if (auto next = searchResumption(image, at + 1, registry)) return Extent{*next, true, false};
    return Extent{end};
}

// The key that a damaged frame at `at` names, when its key bytes still read as one.
std::optional<StoreKey> keyOfDamagedFrame(std::span<const uint8_t> image, uint64_t at, uint64_t end,
                                          const TypeRegistryImpl& registry) {
    if (end < at + 4 + 1 + 1) return std::nullopt;
    try {
        BinaryReaderImpl reader(image.subspan(static_cast<size_t>(at + 4), static_cast<size_t>(end - at - 4)), registry);
        return reader.readKey();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<StorageBackend::Damage> StorageBackend::passDamage(std::span<const uint8_t> image, uint64_t from,
                                                               Keystore& keystore, std::vector<StoreKey>& searchedKeys) {
    std::vector<Damage> damage;
    std::unordered_set<StoreKey, StoreKeyHash> named;
    bool searched = false;
    while (from < image.size()) {
        const Extent extent = extentOfDamage(image, from, *_registry);
        damage.push_back(Damage{from, extent.to,
                                extent.lengthRead ? keyOfDamagedFrame(image, from, extent.to, *_registry) : std::nullopt,
                                extent.searched});
        if (extent.to >= image.size()) break;
        searched = searched || extent.searched;
        // Every stretch of valid frames goes into the keystore at its offset in this file.
        const uint64_t start = extent.to;
        const int64_t invalid = FrameHelper::framesFromBytes(
            image.subspan(static_cast<size_t>(start)), *_registry, [&](Frame&& frame) {
                frame.offset += static_cast<int64_t>(start);
                if (searched && named.insert(frame.key).second) searchedKeys.push_back(frame.key);
                keystore.insert(std::make_shared<Frame>(std::move(frame)), false);
            });
        if (invalid < 0) break;
        from = start + static_cast<uint64_t>(invalid);
    }
    return damage;
}

}  // namespace nestra
