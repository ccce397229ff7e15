/*
 * Finds quoted references by moving one read position over the page. The forward pass keeps the
 * last bytes in a window; when they equal a dot, an extension and a closing quote, a backward pass
 * collects the bytes down to the opening quote and stores them. Both passes share the position and
 * the window, so a seek precedes each read.
 */
#include "tests/support/scan_oracle.h"

#include <cstddef>
#include <string>

namespace {

// A file read by byte position, held in memory.
class PositionedFile {
public:
    explicit PositionedFile(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return readPosition_ >= bytes_.size(); }
    bool hasByteAt(std::ptrdiff_t offset) const
    {
        return offset >= 0 && static_cast<std::size_t>(offset) < bytes_.size();
    }
    void seek(std::ptrdiff_t offset) { readPosition_ = static_cast<std::size_t>(offset); }
    char readByte() { return bytes_.at(readPosition_++); }

private:
    std::string_view bytes_;
    std::size_t readPosition_ = 0;
};

class Walk {
public:
    Walk(std::string_view page, const ExtensionTexts& boxes, ReferenceList& list)
        : file_(page), boxes_(boxes), list_(list)
    {
    }

    ScanResult run()
    {
        scanPosition_ = 0;
        tailWindow_.clear();
        count_ = 0;
        while (!file_.atEnd() && !ended_) {
            // After an extraction whose closing quote was the file's last byte the next step would
            // read at the file's size: the scan ends there.
            if (!file_.hasByteAt(scanPosition_))
                break;
            file_.seek(scanPosition_);
            tailWindow_ += file_.readByte();
            // Cutting and comparing wait for a sixth byte, so a pattern ending at offset 4 is not
            // compared.
            if (tailWindow_.size() > 5) {
                tailWindow_ = tailWindow_.substr(tailWindow_.size() - 5);
                matchExtensions();
            }
            ++scanPosition_;
        }
        return ScanResult{count_, overflowed_};
    }

private:
    void matchExtensions()
    {
        for (const std::string& box : boxes_) {
            // The window holds five bytes here, so only a three-byte box can match.
            const std::string extensionPattern = "." + box + "\"";
            if (extensionPattern == tailWindow_) {
                extractReference();
                return;
            }
        }
    }

    void extractReference()
    {
        ++count_;
        // The scan stands on the closing quote. In ="a.jpg" with box jpg the match comes at offset
        // 7, bytes 6 down to 2 are collected, and the quote at offset 1 ends the walk.
        std::ptrdiff_t walkPosition = scanPosition_ - 1;
        tailWindow_.clear();
        for (;;) {
            if (walkPosition < 0) {
                // No double quote down to offset 0: no reference. The window keeps what was
                // collected.
                --count_;
                return;
            }
            file_.seek(walkPosition);
            const char byte = file_.readByte();
            if (byte == '"') {
                if (count_ > referenceListCapacity) {
                    // No entry left to store into: the list is final.
                    count_ = referenceListCapacity;
                    overflowed_ = true;
                    ended_ = true;
                    return;
                }
                // The window is not cleared afterwards: the scan appends its next byte to this
                // reference.
                list_.at(static_cast<std::size_t>(count_ - 1)) = tailWindow_;
                return;
            }
            tailWindow_.insert(tailWindow_.begin(), byte);
            --walkPosition;
        }
    }

    PositionedFile file_;
    const ExtensionTexts& boxes_;
    ReferenceList& list_;
    std::ptrdiff_t scanPosition_ = 0;
    std::string tailWindow_;
    int count_ = 0;
    bool overflowed_ = false;
    bool ended_ = false;
};

}  // namespace

ScanResult scanReferencesByWalk(std::string_view page, const ExtensionTexts& extensions,
                                ReferenceList& list)
{
    // Entries are stored by index through at(), so the list needs its full size before the walk.
    // Entries past the returned count keep what they held.
    if (list.size() < static_cast<std::size_t>(referenceListCapacity))
        list.resize(referenceListCapacity);
    return Walk(page, extensions, list).run();
}
