// DIR, ERA and LOG.
#pragma once

namespace vandro {

struct Program;

void dirCommand(Program& p);
void eraCommand(Program& p);
void logCommand(Program& p);

}  // namespace vandro
