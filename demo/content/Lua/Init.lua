-- The demo game's entry: the host runs this file once the update is done, then calls Start.
local Greeter = require "Demo.Greeter"
local Showcase = require "Demo.Showcase"

local frames = 0

function Start()
  Engine.Log.Info("demo: " .. Greeter.Hello())
  Engine.Log.Info(string.format("demo: platform %s, channel %s, sub-channel %s, game %s, resources %s",
                                tostring(Provider.Platform), Provider.Channel, Provider.SubChannel,
                                Provider.GameVersion, Provider.GameResVersion))
  Engine.Log.Info(string.format("demo: game server %s (type %d)", Provider.GetServerIP,
                                Provider.GetServerType))
  Showcase.Run()
  Engine.Timer.New(function()
    Engine.Log.Info(string.format("demo: ran %d frames, quitting", frames))
    Application.Quit(0)
  end, 3):Start()
end

function Update()
  frames = frames + 1
end
