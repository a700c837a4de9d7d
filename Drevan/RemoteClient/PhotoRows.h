#pragma once

// A list of browse rows kept packed: each row's fixed fields inline in a few
// dozen bytes, its names in an arena, the strings many rows share (extension,
// folder, camera, lens) once in an interned table, and the optional
// measurements, which most rows lack, beside the rows that have them. Rows
// live in blocks of fixed size that never move, so appending never copies
// the rows already held and a long list costs memory in proportion to its
// rows. A row is read back as the PhotoDTO it was made from.
//
// Not thread-safe; one owner at a time.

#include "PaxellonKit/Core/PhotoMessages.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace pax {

class PhotoRows {
public:
    // Rows per block.
    static constexpr std::size_t blockRows = 256;

    PhotoRows();
    explicit PhotoRows(const std::vector<PhotoDTO>& photos);
    PhotoRows(const PhotoRows& other);
    PhotoRows& operator=(const PhotoRows& other);
    PhotoRows(PhotoRows&& other) noexcept;
    PhotoRows& operator=(PhotoRows&& other) noexcept;
    ~PhotoRows();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int64_t id(std::size_t row) const;
    // The row as a photo; `row` must be below size().
    PhotoDTO operator[](std::size_t row) const;
    // The row as a photo, none outside the list.
    std::optional<PhotoDTO> rowAt(std::int64_t row) const;
    PhotoDTO front() const { return (*this)[0]; }
    PhotoDTO back() const { return (*this)[size_ - 1]; }
    // Rows `from` to the end as photos.
    std::vector<PhotoDTO> toVector(std::size_t from = 0) const;
    // Appends rows `from` to the end to `photos`, each photo made where it stays.
    void appendTo(std::vector<PhotoDTO>& photos, std::size_t from = 0) const;
    // Where a row is kept; it stays there for as long as the list holds it.
    const void* rowAddress(std::size_t row) const;
    // Whether row `row` and row `otherRow` of `other` are the same photo in every field.
    bool sameRow(std::size_t row, const PhotoRows& other, std::size_t otherRow) const;

    void push_back(const PhotoDTO& photo);
    // Appends row `row` of `other` without going through a PhotoDTO.
    void append(const PhotoRows& other, std::size_t row);
    void clear();

    // Reads rows as photos, by value.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = PhotoDTO;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = PhotoDTO;

        const_iterator() = default;
        PhotoDTO operator*() const { return (*rows_)[row_]; }
        const_iterator& operator++() {
            ++row_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++row_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return row_ == other.row_; }

    private:
        friend class PhotoRows;
        const_iterator(const PhotoRows* rows, std::size_t row) : rows_(rows), row_(row) {}
        const PhotoRows* rows_ = nullptr;
        std::size_t row_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    friend bool operator==(const PhotoRows& a, const PhotoRows& b);
    friend bool operator==(const PhotoRows& a, const std::vector<PhotoDTO>& b);

private:
    struct Row;
    struct Extras;
    struct Block;
    struct Strings;

    const Row& rowRef(std::size_t row) const;
    // Writes row `row` into a photo made empty.
    void read(std::size_t row, PhotoDTO& photo) const;
    const Block& blockOf(std::size_t row) const;
    // The block the next row goes to.
    Block& tail();
    Strings& strings();

    std::vector<std::unique_ptr<Block>> blocks_;
    std::unique_ptr<Strings> strings_;
    std::size_t size_ = 0;
};

}  // namespace pax
