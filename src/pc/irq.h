// An interrupt request line as a device sees it: the device raises and lowers its line and
// knows nothing of the controller behind it.
#pragma once

namespace pc {

class IrqLines {
 public:
  virtual ~IrqLines() = default;
  virtual void RaiseIrq(int line) = 0;  // a rising edge requests an interrupt (edge triggered)
  virtual void LowerIrq(int line) = 0;
};

}  // namespace pc
