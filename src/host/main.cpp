#include "host/app.h"
#include "media/output_file.h"

int main(int argc, char** argv) {
  return host::FinishStandardOutput("karvonia", host::RunKarvonia(argc, argv));
}
