-- Loads what the demo content holds through the resource manager and the pools, and says what
-- it got.
local Showcase = {}

local function say(fmt, ...)
  Engine.Log.Info("demo: " .. string.format(fmt, ...))
end

function Showcase.Run()
  local rm = ResourceManagement.ResourceManager.instance

  local atlas = rm:LoadSpriteAtlas("Icons")
  if atlas then
    local coin = atlas:GetSprite("Coin")
    say("atlas Icons has %d sprites; Coin is %dx%d", atlas.spriteCount, coin.width, coin.height)
  else
    say("atlas Icons did not load")
  end

  local texture = rm:LoadTexture("Textures/Banner/Logo.png")
  if texture then say("texture Logo is %dx%d", texture.width, texture.height) end

  local pools = SG.ResourceManager.Instance
  if pools:InitPool("UI/Hello", 2) then
    local hello = pools:GetObjectFromPool("UI/Hello")
    local title = hello.transform:Find("Title")
    say("prefab UI/Hello made '%s' with %d children (first: %s)", hello.name,
        hello.transform.childCount, title and title.sceneObject.name or "none")
    pools:Collect(hello)
  else
    say("prefab UI/Hello did not load")
  end
end

return Showcase
