-- The module the demo changes between its second and third run: only its code bundle is
-- downloaded again.
local Greeter = {}

Greeter.version = 1

function Greeter.Hello()
  return "hello from the demo scripts, version " .. Greeter.version
end

return Greeter
