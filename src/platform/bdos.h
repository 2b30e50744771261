// The disk operating system's FCB file functions over host directories.
//
// Drives A-P map to host directories (drive A defaults to the current directory;
// an unmapped drive is an empty drive on which every file function fails). User n
// (1-15) is the subdirectory named n of the drive's directory, made on first write.
// Only host files whose names fit 8.3 in the CP/M character set are visible; they
// are shown upper case and looked up without regard to case; new files get upper
// case names. A name that is not a plain CP/M name never becomes a host path.
//
// FCB layout: 0 drive (0 = current, 1 = A), 1-8 name, 9-11 type (bit 7 of type
// bytes 1 and 2: read-only and system), 12 extent, 13 s1, 14 s2, 15 record count,
// 16-31 allocation map (the rename's new name at 16), 32 current record,
// 33-35 random record. Results are those of the original functions.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace vandro {

class Bdos {
public:
    Bdos();
    ~Bdos();
    Bdos(const Bdos&) = delete;
    Bdos& operator=(const Bdos&) = delete;

    // Map drive (0 = A) to a host directory; an empty path unmaps it.
    void mapDrive(int drive, const std::string& directory);
    const std::string& drivePath(int drive) const;

    uint8_t version();                        // 12: nonzero
    void resetDiskSystem();                   // 13
    void selectDisk(uint8_t drive);           // 14: 0 = A
    uint8_t openFile(uint8_t* fcb);           // 15: 0xFF = not found
    uint8_t closeFile(uint8_t* fcb);          // 16: 0xFF = error
    uint8_t searchFirst(uint8_t* fcb);        // 17: 0xFF = none, else 0 (entry at DTA+1)
    uint8_t searchNext();                     // 18
    uint8_t deleteFile(uint8_t* fcb);         // 19: may hold '?'
    uint8_t readSequential(uint8_t* fcb);     // 20: 0 read, 1 end of file
    uint8_t writeSequential(uint8_t* fcb);    // 21: nonzero = disk full
    uint8_t makeFile(uint8_t* fcb);           // 22: 0xFF = directory full
    uint8_t renameFile(uint8_t* fcb);         // 23: new name at fcb + 16
    uint8_t currentDisk() const;              // 25
    void setDta(uint8_t* dta);                // 26
    uint8_t* dta() const { return dta_; }
    uint8_t setAttributes(uint8_t* fcb);      // 30
    uint8_t getSetUser(uint8_t user);         // 32: 0xFF asks
    void computeFileSize(uint8_t* fcb);       // 35: random record = records

    struct FreeSpace {
        uint32_t sectorsPerCluster;
        uint32_t freeClusters;
        uint32_t bytesPerSector;
    };
    FreeSpace freeSpace();                    // of the current drive

private:
    struct Impl;
    Impl* impl_;
    uint8_t* dta_ = nullptr;
};

}  // namespace vandro
