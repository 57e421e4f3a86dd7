/*
 * Looks the name up through pc::DosFiles and asks the file system for a reason only when that
 * finds nothing; a file that is found is judged by its size alone, without reading its contents.
 */
#include "host/data_file_check.h"

#include <system_error>

#include "datafile/data_file.h"
#include "datafile/picture_block.h"
#include "media/terminal_text.h"
#include "pc/dos_files.h"

namespace host {

std::optional<std::string> CheckDataFile(const std::filesystem::path& dos_directory,
                                         const std::vector<std::filesystem::path>& looked_in) {
  const std::optional<std::filesystem::path> found =
      pc::DosFiles(dos_directory).Find(kDataFileName);
  if (!found) {
    // A name that is there but no file (a FIFO, a device, a folder) is not mounted either.
    const std::filesystem::path named = dos_directory / kDataFileName;
    std::error_code kind_ec;
    // With an error_code this does not throw on a file system error: a missing name or a failed
    // query falls through to the general message below.
    const std::filesystem::file_status status = std::filesystem::status(named, kind_ec);
    if (!kind_ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      return EscapeForTerminal(named.string()) +
             " is not a regular file (a folder, a pipe or a device), so the program finds no "
             "data file and will stop with \"Error en fichero de datos\"";
    }
    std::string folders;
    for (size_t i = 0; i < looked_in.size(); ++i) {
      // Folders a, b and c read "a, b or c"; a single folder gets no separator.
      if (i > 0) folders += i + 1 == looked_in.size() ? " or " : ", ";
      folders += looked_in[i].string();
    }
    return std::string("no ") + kDataFileName + " in " + EscapeForTerminal(folders) +
           "; the program will stop with \"Error en fichero de datos\"";
  }
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(*found, ec);
  // Must come before the comparison: a failed file_size returns the largest uintmax_t, which would
  // be reported as a byte count.
  if (ec) return EscapeForTerminal(found->string()) + ": cannot read its size: " + ec.message();
  if (bytes == DataFileBytes) return std::nullopt;
  return EscapeForTerminal(found->string()) + " is " + std::to_string(bytes) + " bytes, not the " +
         std::to_string(DataFileBytes) + " of a data file (karvonia-dat inspect tells more)";
}

}  // namespace host
