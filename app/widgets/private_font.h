// The private font `font.dat` from the run directory: registered for this process only while
// the program runs. A missing file leaves the labels in the desktop's substitute font.
//
// Thread: UI thread only.
#pragma once

#include <QStringList>

#include <filesystem>

namespace zemlo {

class PrivateFont {
  public:
    PrivateFont() = default;
    ~PrivateFont() { remove(); }
    PrivateFont(const PrivateFont&) = delete;
    PrivateFont& operator=(const PrivateFont&) = delete;

    // Registers the font file; false when it is missing or not a font.
    bool load(const std::filesystem::path& path);
    // Removes the font from the process again; safe to call more than once.
    void remove();

    bool loaded() const { return id_ >= 0; }
    // The families the file holds.
    QStringList families() const;

  private:
    int id_ = -1;
};

}  // namespace zemlo
