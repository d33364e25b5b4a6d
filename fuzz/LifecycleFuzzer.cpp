// Any sequence of commands, in any order, against a host whose faults change along the way:
// render or teardown before setup, setup twice, parameters without setup. Nothing may crash,
// the host must see no misuse, and after a last teardown every handle and table is released.
#include <cstdlib>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/EffectMain.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesperine;
  using namespace vesperine::fuzzing;
  FuzzInput in(data, size);
  const uint32_t hostCodes[] = {kHostAppKwel, kHostAppTrun, HostAppCode("Edit")};
  devhost::DevHost host(&EffectMain, hostCodes[in.Byte() % 3]);
  devhost::HostImage input(9, 6), output(9, 6);
  input.Fill({0, 255, 0, 255});
  devhost::ParamSet params;
  params.SetInput(input.buffer());
  params.SetColor(0, 255, 0);

  for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
    switch (in.Byte() % 8) {
      case 0: {
        const uint8_t bits = in.Byte();
        devhost::FaultPlan& f = host.faults();
        f.openStringTableCode = (bits & 1) ? int32_t(in.Byte()) - 128 : 0;
        f.newHandleFails = (bits & 2) != 0;
        f.noSuiteBroker = (bits & 4) != 0;
        f.acquireGivesNoSuite = (bits & 8) != 0;
        f.addParamFailsOnCall = (bits & 16) ? in.Range(1, 12) : 0;
        f.addParamFailCode = int32_t(in.Byte()) + 1;
        f.formatAnswer = devhost::FormatAnswer((bits >> 5) % 3);
        break;
      }
      case 1: host.Setup(); break;
      case 2: host.Teardown(); break;
      case 3: host.DeclareParams(); break;
      case 4:
        params.SetSmoothing(in.Range(-2, 5));
        params.SetDropShadow(in.Bool());
        params.SetMaskOnly(in.Bool());
        host.Call(kCmdRender, params.list(), &output.buffer());
        break;
      case 5: host.Call(in.Take<int32_t>(), params.list(), &output.buffer()); break;
      case 6: host.reply() = EffectReply{}; break;  // a host that hands a fresh reply
      case 7: host.faults() = devhost::FaultPlan{}; break;
    }
    if (!host.violations().empty()) abort();
    if (!output.OutsideBytesIntact() || !input.OutsideBytesIntact()) abort();
  }
  host.faults() = devhost::FaultPlan{};
  host.Teardown();
  if (host.liveHandles() != 0 || host.openStringTables() != 0 || !host.violations().empty())
    abort();
  return 0;
}
