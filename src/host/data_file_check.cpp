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
    std::string folders;
    for (size_t i = 0; i < looked_in.size(); ++i) {
      if (i > 0) folders += i + 1 == looked_in.size() ? " or " : ", ";
      folders += looked_in[i].string();
    }
    return std::string("no ") + kDataFileName + " in " + EscapeForTerminal(folders) +
           "; the program will stop with \"Error en fichero de datos\"";
  }
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(*found, ec);
  if (ec) return EscapeForTerminal(found->string()) + ": cannot read its size: " + ec.message();
  if (bytes == DataFileBytes) return std::nullopt;
  return EscapeForTerminal(found->string()) + " is " + std::to_string(bytes) + " bytes, not the " +
         std::to_string(DataFileBytes) + " of a data file (karvonia-dat inspect tells more)";
}

}  // namespace host
