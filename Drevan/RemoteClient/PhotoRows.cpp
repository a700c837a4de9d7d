/*
 * Packs photos into rows and rebuilds them on request. push_back splits a photo into fixed fields
 * for the last block's Row, text for that block's arena, shared strings for the list's one table
 * and measurements for the block's extras; read joins them again. Rows are found by dividing by
 * blockRows, so each block but the last must be full, and rows are added only at the end and
 * dropped only all together. Offsets and extras numbers hold only within their block, interned
 * numbers only within their list: append has to translate them, a whole copy keeps them.
 */
#include "RemoteClient/PhotoRows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace pax {

namespace {

// Bits of Row::flags. The two date bits are needed because a stored 0 may be a real date at the
// epoch as well as no date.
enum RowFlag : std::uint8_t {
    hasFileModifiedAt = 1,
    hasCapturedAt = 2,
    representative = 4,
    pending = 8,
};

// The strings a browse shares between many rows, in the order Strings keeps a
// last-used entry for each.
enum InternedField : std::size_t { extensionField, folderField, makeField, modelField, lensField, fieldCount };

// The optional measurements kept beside a row, integers then reals.
constexpr std::array<std::optional<std::int64_t> PhotoDTO::*, 5> integerExtras = {
    &PhotoDTO::stackID, &PhotoDTO::iso, &PhotoDTO::pixelWidth, &PhotoDTO::pixelHeight, &PhotoDTO::orientation};
// A field's place in these tables fixes its bit in Extras::present: integer i has bit i, real i
// has bit 5 + i. So iso is bit 1 and focalLength is bit 6, and all ten fit the 16-bit mask.
constexpr std::array<std::optional<double> PhotoDTO::*, 5> realExtras = {
    &PhotoDTO::aperture, &PhotoDTO::focalLength, &PhotoDTO::shutterSeconds, &PhotoDTO::videoTimeSeconds,
    &PhotoDTO::durationSeconds};

double secondsOf(const RemoteDate& date) {
    return date.time_since_epoch().count();
}

RemoteDate dateOf(double seconds) {
    return RemoteDate(std::chrono::duration<double>(seconds));
}

// Offsets, sizes and table numbers are kept in 32 bits. A value above 4,294,967,295 throws rather
// than wrapping round to the place of some other text.
std::uint32_t narrow(std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("browse row too large");
    return std::uint32_t(value);
}

}  // namespace

// No member initialisers: a block's rows are written only as rows arrive, so
// a fresh block costs no memory until it is used.
struct PhotoRows::Row {
    std::int64_t id;
    std::int64_t archiveID;
    std::int64_t fileSize;
    // Holds 0 when its flag is clear, as capturedAt does; test the flag before using the number.
    double fileModifiedAt;
    double capturedAt;
    // In the block's arena.
    std::uint32_t relativePathAt;
    std::uint32_t relativePathSize;
    std::uint32_t fileNameAt;
    std::uint32_t fileNameSize;
    // Interned: 0 for none, else the table's index + 1.
    std::uint32_t interned[fieldCount];
    // The block's extras index + 1; 0 for none.
    std::uint16_t extras;
    std::uint8_t flags;
};

// Measurements of one row that has at least one. A slot whose bit is clear stays 0 and says
// nothing about the photo.
struct PhotoRows::Extras {
    std::array<std::int64_t, integerExtras.size()> integers{};
    std::array<double, realExtras.size()> reals{};
    // One bit per field, integers first.
    std::uint16_t present = 0;
};

struct PhotoRows::Block {
    Row rows[blockRows];
    // Rows below this number are written. Those from it onwards hold indeterminate values and must
    // not be read.
    std::size_t count = 0;
    // Paths and file names back to back with no separators. Rows keep offsets, not pointers,
    // because the buffer may move as it grows.
    std::string arena;
    std::vector<Extras> extras;

    // Plain new leaves the rows unwritten. std::make_unique<Block>() would value-initialise the
    // block and so zero all 256 rows first.
    static std::unique_ptr<Block> make() { return std::unique_ptr<Block>(new Block); }
    // Stops at count, as the rows after it hold nothing. The arena and extras go over whole, so
    // the offsets and extras numbers in the copied rows stay right.
    std::unique_ptr<Block> copy() const {
        std::unique_ptr<Block> made = make();
        std::copy(rows, rows + count, made->rows);
        made->count = count;
        made->arena = arena;
        made->extras = extras;
        return made;
    }
    // The view lasts only until the arena next changes, so use it at once and do not store it.
    std::string_view text(std::uint32_t at, std::uint32_t size) const {
        return std::string_view(arena).substr(at, size);
    }
    // Returns the offset and size of the text it adds: with 10 bytes held, a 5-byte name gives
    // {10, 5}. An empty text adds nothing and gets the current end as its offset, which text()
    // still accepts.
    std::pair<std::uint32_t, std::uint32_t> keep(std::string_view text) {
        if (arena.capacity() == 0) arena.reserve(4096);
        const std::uint32_t at = narrow(arena.size());
        arena.append(text);
        return {at, narrow(text.size())};
    }
};

// Gives each distinct string one number, counted from 1 in order of arrival. The five fields share
// the numbers, so a make and a model with the same text share one entry. Entries are never removed
// singly, so a number holds as long as its table.
struct PhotoRows::Strings {
    // A deque never moves its elements, so the index can view them.
    std::deque<std::string> values;
    // The keys view the strings in values, so a string must be stored there before it is indexed.
    std::unordered_map<std::string_view, std::uint32_t> index;
    // The entry each field used last: neighbouring rows mostly share them.
    std::array<std::uint32_t, fieldCount> lastUsed{};

    Strings() = default;
    // The index is built anew, since a copied one would still view the strings of other. The
    // values keep their order and so their numbers, which lets copied rows keep theirs. lastUsed
    // starts at 0 and only misses its shortcut at first.
    Strings(const Strings& other) : values(other.values) {
        index.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) index.emplace(values[i], std::uint32_t(i + 1));
    }
    Strings& operator=(const Strings&) = delete;

    // Entry 0 reads as an empty view, just like a stored empty string. A caller that must tell
    // them apart tests the entry itself.
    std::string_view value(std::uint32_t entry) const {
        return entry == 0 ? std::string_view() : std::string_view(values[entry - 1]);
    }
    // Tries the field's last entry, then the index, then adds the text. In an empty table the
    // extension "jpg" gets 1 and the folder "a" gets 2; "jpg" in the next row matches the last
    // entry and needs no hashing. An empty string is stored like any other, so the result is never
    // 0.
    std::uint32_t intern(InternedField field, std::string_view text) {
        std::uint32_t& last = lastUsed[field];
        if (last != 0 && values[last - 1] == text) return last;
        const auto found = index.find(text);
        if (found != index.end()) return last = found->second;
        values.emplace_back(text);
        const std::uint32_t entry = narrow(values.size());
        // The key is taken from the stored string, not from text, which may be gone after the
        // call.
        index.emplace(values.back(), entry);
        return last = entry;
    }
};

PhotoRows::PhotoRows() = default;

PhotoRows::PhotoRows(const std::vector<PhotoDTO>& photos) {
    for (const PhotoDTO& photo : photos) push_back(photo);
}

PhotoRows::PhotoRows(const PhotoRows& other) : size_(other.size_) {
    blocks_.reserve(other.blocks_.size());
    for (const auto& block : other.blocks_) blocks_.push_back(block->copy());
    if (other.strings_) strings_ = std::make_unique<Strings>(*other.strings_);
}

// The copy is complete before anything here changes, so when copying throws, this list keeps its
// rows.
PhotoRows& PhotoRows::operator=(const PhotoRows& other) {
    if (this != &other) *this = PhotoRows(other);
    return *this;
}

// Leaves other as an empty list that can be filled again: size_ must be reset by hand, and
// strings() makes a new table when the next row comes.
PhotoRows::PhotoRows(PhotoRows&& other) noexcept
    : blocks_(std::move(other.blocks_)), strings_(std::move(other.strings_)), size_(other.size_) {
    other.blocks_.clear();
    other.size_ = 0;
}

PhotoRows& PhotoRows::operator=(PhotoRows&& other) noexcept {
    // Without this test a move onto itself would reach the clear() below and lose the rows.
    if (this == &other) return *this;
    blocks_ = std::move(other.blocks_);
    strings_ = std::move(other.strings_);
    size_ = other.size_;
    other.blocks_.clear();
    other.size_ = 0;
    return *this;
}

// Defined here because destroying the unique_ptr members needs the full Block and Strings, which
// the header only declares.
PhotoRows::~PhotoRows() = default;

const PhotoRows::Block& PhotoRows::blockOf(std::size_t row) const {
    // Row 600 is in block 2, at place 88: 600 / 256 = 2 and 600 % 256 = 88. Nothing checks the
    // range, so row must be below size().
    return *blocks_[row / blockRows];
}

const PhotoRows::Row& PhotoRows::rowRef(std::size_t row) const {
    return blockOf(row).rows[row % blockRows];
}

PhotoRows::Block& PhotoRows::tail() {
    // A new block is made only when the last is full, which keeps the division in blockOf true.
    // The block returned has room for at least one row.
    if (blocks_.empty() || blocks_.back()->count == blockRows) blocks_.push_back(Block::make());
    return *blocks_.back();
}

PhotoRows::Strings& PhotoRows::strings() {
    // Made with the first row, so a list that holds rows has a table and the readers can use
    // strings_ without a test.
    if (!strings_) strings_ = std::make_unique<Strings>();
    return *strings_;
}

std::int64_t PhotoRows::id(std::size_t row) const {
    return rowRef(row).id;
}

// Growing blocks_ moves only the pointers to blocks, and moving the list hands those pointers on,
// so the address survives both. A copy has addresses of its own.
const void* PhotoRows::rowAddress(std::size_t row) const {
    return &rowRef(row);
}

PhotoDTO PhotoRows::operator[](std::size_t row) const {
    PhotoDTO photo;
    read(row, photo);
    return photo;
}

// Absent dates, strings and measurements are skipped, not reset. A photo used before would keep
// its old values in them.
void PhotoRows::read(std::size_t row, PhotoDTO& photo) const {
    const Block& block = blockOf(row);
    const Row& packed = block.rows[row % blockRows];
    const Strings& table = *strings_;
    photo.id = packed.id;
    photo.archiveID = packed.archiveID;
    photo.relativePath = block.text(packed.relativePathAt, packed.relativePathSize);
    photo.fileName = block.text(packed.fileNameAt, packed.fileNameSize);
    photo.fileExtension = table.value(packed.interned[extensionField]);
    photo.folderPath = table.value(packed.interned[folderField]);
    photo.fileSize = packed.fileSize;
    if (packed.flags & hasFileModifiedAt) photo.fileModifiedAt = dateOf(packed.fileModifiedAt);
    if (packed.flags & hasCapturedAt) photo.capturedAt = dateOf(packed.capturedAt);
    photo.isRepresentative = packed.flags & representative;
    photo.isPending = packed.flags & pending;
    // Entry 0 leaves the optional without a value, while a string that was present but empty has
    // its own entry and comes back present.
    const auto optionalText = [&](InternedField field, std::optional<std::string>& into) {
        if (packed.interned[field] != 0) into = std::string(table.value(packed.interned[field]));
    };
    optionalText(makeField, photo.cameraMake);
    optionalText(modelField, photo.cameraModel);
    optionalText(lensField, photo.lensModel);
    if (packed.extras != 0) {
        const Extras& extras = block.extras[packed.extras - 1];
        for (std::size_t i = 0; i < integerExtras.size(); ++i)
            if (extras.present & (1u << i)) photo.*integerExtras[i] = extras.integers[i];
        for (std::size_t i = 0; i < realExtras.size(); ++i)
            if (extras.present & (1u << (integerExtras.size() + i))) photo.*realExtras[i] = extras.reals[i];
    }
}

std::optional<PhotoDTO> PhotoRows::rowAt(std::int64_t row) const {
    // Both -1 and size() give no photo.
    if (row < 0 || std::uint64_t(row) >= size_) return std::nullopt;
    return (*this)[std::size_t(row)];
}

std::vector<PhotoDTO> PhotoRows::toVector(std::size_t from) const {
    std::vector<PhotoDTO> photos;
    appendTo(photos, from);
    return photos;
}

void PhotoRows::appendTo(std::vector<PhotoDTO>& photos, std::size_t from) const {
    if (from >= size_) return;
    // Grown as an insert grows it: a list read a page at a time is not moved on every page.
    const std::size_t needed = photos.size() + (size_ - from);
    // With a capacity of 100, a need of 110 reserves 200 and a need of 500 reserves 500.
    if (photos.capacity() < needed) photos.reserve(std::max(needed, 2 * photos.capacity()));
    for (std::size_t row = from; row < size_; ++row) read(row, photos.emplace_back());
}

void PhotoRows::push_back(const PhotoDTO& photo) {
    Strings& table = strings();
    Block& block = tail();
    // The slot may hold any bytes, so every field below has to be written, absent ones as 0.
    Row& packed = block.rows[block.count];
    packed.id = photo.id;
    packed.archiveID = photo.archiveID;
    packed.fileSize = photo.fileSize;
    packed.flags = 0;
    packed.fileModifiedAt = photo.fileModifiedAt ? secondsOf(*photo.fileModifiedAt) : 0;
    if (photo.fileModifiedAt) packed.flags |= hasFileModifiedAt;
    packed.capturedAt = photo.capturedAt ? secondsOf(*photo.capturedAt) : 0;
    if (photo.capturedAt) packed.flags |= hasCapturedAt;
    if (photo.isRepresentative) packed.flags |= representative;
    if (photo.isPending) packed.flags |= pending;
    std::tie(packed.relativePathAt, packed.relativePathSize) = block.keep(photo.relativePath);
    std::tie(packed.fileNameAt, packed.fileNameSize) = block.keep(photo.fileName);
    packed.interned[extensionField] = table.intern(extensionField, photo.fileExtension);
    packed.interned[folderField] = table.intern(folderField, photo.folderPath);
    const auto optionalText = [&](InternedField field, const std::optional<std::string>& text) {
        packed.interned[field] = text ? table.intern(field, *text) : 0;
    };
    optionalText(makeField, photo.cameraMake);
    optionalText(modelField, photo.cameraModel);
    optionalText(lensField, photo.lensModel);
    Extras extras;
    for (std::size_t i = 0; i < integerExtras.size(); ++i)
        if (const auto& value = photo.*integerExtras[i]) {
            extras.integers[i] = *value;
            extras.present |= std::uint16_t(1u << i);
        }
    for (std::size_t i = 0; i < realExtras.size(); ++i)
        if (const auto& value = photo.*realExtras[i]) {
            extras.reals[i] = *value;
            extras.present |= std::uint16_t(1u << (integerExtras.size() + i));
        }
    packed.extras = 0;
    if (extras.present != 0) {
        // The number is taken after the push: the block's first extras get 1, and 0 stays free for
        // none. There is at most one per row, so 256 at the most.
        block.extras.push_back(extras);
        packed.extras = std::uint16_t(block.extras.size());
    }
    // The counts rise last. If something above throws, the half-written row stays outside the list
    // and the next one is written over it.
    ++block.count;
    ++size_;
}

void PhotoRows::append(const PhotoRows& other, std::size_t row) {
    // A row of this very list could sit in the arena the copy grows.
    if (&other == this) {
        push_back(other[row]);
        return;
    }
    const Block& from = other.blockOf(row);
    const Row& source = from.rows[row % blockRows];
    const Strings& otherTable = *other.strings_;
    Strings& table = strings();
    Block& block = tail();
    Row& packed = block.rows[block.count];
    // Brings the plain fields, the flags and the zeros of absent parts. The offsets and the
    // non-zero numbers still refer to other's block and table, and are replaced below.
    packed = source;
    std::tie(packed.relativePathAt, packed.relativePathSize) =
        block.keep(from.text(source.relativePathAt, source.relativePathSize));
    std::tie(packed.fileNameAt, packed.fileNameSize) = block.keep(from.text(source.fileNameAt, source.fileNameSize));
    // The same text may be entry 3 there and entry 1 here, so it is looked up by its characters.
    for (std::size_t field = 0; field < fieldCount; ++field)
        if (source.interned[field] != 0)
            packed.interned[field] =
                table.intern(InternedField(field), otherTable.value(source.interned[field]));
    if (source.extras != 0) {
        block.extras.push_back(from.extras[source.extras - 1]);
        packed.extras = std::uint16_t(block.extras.size());
    }
    ++block.count;
    ++size_;
}

void PhotoRows::clear() {
    blocks_.clear();
    strings_.reset();
    size_ = 0;
}

// Compares what the rows mean, not how they are stored: offsets, table numbers and extras numbers
// may differ for equal photos.
bool PhotoRows::sameRow(std::size_t row, const PhotoRows& other, std::size_t otherRow) const {
    const Block& block = blockOf(row);
    const Row& a = block.rows[row % blockRows];
    const Block& otherBlock = other.blockOf(otherRow);
    const Row& b = otherBlock.rows[otherRow % blockRows];
    // With the flags known to be equal, the date tests below need to look only at those of a.
    if (a.id != b.id || a.archiveID != b.archiveID || a.fileSize != b.fileSize || a.flags != b.flags) return false;
    // Dates compare as their optionals do: NaN is never equal.
    if ((a.flags & hasFileModifiedAt) && !(a.fileModifiedAt == b.fileModifiedAt)) return false;
    if ((a.flags & hasCapturedAt) && !(a.capturedAt == b.capturedAt)) return false;
    if (block.text(a.relativePathAt, a.relativePathSize) !=
            otherBlock.text(b.relativePathAt, b.relativePathSize) ||
        block.text(a.fileNameAt, a.fileNameSize) != otherBlock.text(b.fileNameAt, b.fileNameSize))
        return false;
    for (std::size_t field = 0; field < fieldCount; ++field) {
        // An absent string and an empty one give the same view, so presence has to be compared
        // first.
        if ((a.interned[field] == 0) != (b.interned[field] == 0)) return false;
        if (strings_->value(a.interned[field]) != other.strings_->value(b.interned[field])) return false;
    }
    if ((a.extras == 0) != (b.extras == 0)) return false;
    if (a.extras == 0) return true;
    const Extras& x = block.extras[a.extras - 1];
    const Extras& y = otherBlock.extras[b.extras - 1];
    if (x.present != y.present) return false;
    for (std::size_t i = 0; i < integerExtras.size(); ++i)
        if ((x.present & (1u << i)) && x.integers[i] != y.integers[i]) return false;
    // Written as a negated == so that NaN differs from NaN. A row holding one is not even equal to
    // itself.
    for (std::size_t i = 0; i < realExtras.size(); ++i)
        if ((x.present & (1u << (integerExtras.size() + i))) && !(x.reals[i] == y.reals[i])) return false;
    return true;
}

bool operator==(const PhotoRows& a, const PhotoRows& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t row = 0; row < a.size(); ++row)
        if (!a.sameRow(row, b, row)) return false;
    return true;
}

bool operator==(const PhotoRows& a, const std::vector<PhotoDTO>& b) {
    if (a.size() != b.size()) return false;
    // Builds a photo for each row and leaves the comparing to PhotoDTO's own ==.
    for (std::size_t row = 0; row < a.size(); ++row)
        if (!(a[row] == b[row])) return false;
    return true;
}

}  // namespace pax
