-- Pandoc filter for the manual page: a bullet list whose every item starts with a code span and a
-- colon ("- `--rate HZ`: the rate ...") becomes a definition list, which a manual page renders as
-- its usual tagged paragraphs (.TP). On GitHub the same Markdown reads as a list.

local function term_and_text(item)
  local first = item[1]
  if not first or (first.t ~= "Plain" and first.t ~= "Para") then return nil end
  local inlines = first.content
  if not inlines[1] or inlines[1].t ~= "Code" then return nil end
  for i, inline in ipairs(inlines) do
    if inline.t == "Str" and inline.text:sub(-1) == ":" then
      local term = {}
      for j = 1, i - 1 do term[#term + 1] = inlines[j] end
      if #inline.text > 1 then term[#term + 1] = pandoc.Str(inline.text:sub(1, -2)) end
      local text = {}
      for j = i + 1, #inlines do text[#text + 1] = inlines[j] end
      if text[1] and (text[1].t == "Space" or text[1].t == "SoftBreak") then table.remove(text, 1) end
      local blocks = {pandoc.Plain(text)}
      for k = 2, #item do blocks[#blocks + 1] = item[k] end
      return term, blocks
    end
    if inline.t ~= "Code" and inline.t ~= "Space" and not (inline.t == "Str" and inline.text == ",") then
      return nil
    end
  end
  return nil
end

function BulletList(list)
  local items = {}
  for _, item in ipairs(list.content) do
    local term, blocks = term_and_text(item)
    if not term then return nil end
    items[#items + 1] = {term, {blocks}}
  end
  return pandoc.DefinitionList(items)
end
