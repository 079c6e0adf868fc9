-- Wireshark dissector for the traces of Dactyl (dactyl --trace, dactyl-gallery
-- --trace, dactyl-module-sim --trace, the inspector's Save): pcapng files whose
-- interfaces have link type 162 (LINKTYPE_USER15), one enhanced packet block per
-- chunk of bytes a link wrote or read, the direction in epb_flags (inbound:
-- module to host).
--
-- A module packet: EF 01 | address(4) | packet id(1) | length(2) | content | checksum(2),
-- big-endian; length counts content and checksum; the checksum is the low 16
-- bits of the sum of packet id, both length bytes and the content. Packets may
-- be split over chunks: each direction of each interface is reassembled, and
-- bytes that cannot start a packet are shown as garbage and skipped up to the
-- next start code, as the tool's own reader does.
--
-- Filters: dactyl.instruction == 0x0a, dactyl.confirmation == 0x02,
-- dactyl.checksum.bad (expert info), dactyl.garbage, dactyl.pid == 0x07 ...

local dactyl = Proto("dactyl", "Dactyl fingerprint module protocol")

local pid_names = { [0x01] = "command", [0x02] = "data", [0x07] = "acknowledge", [0x08] = "last data" }

local instruction_names = {
    [0x01] = "get image", [0x02] = "generate character", [0x03] = "match", [0x04] = "search",
    [0x05] = "merge characters", [0x06] = "store", [0x07] = "load", [0x08] = "upload character",
    [0x09] = "download character", [0x0A] = "upload image", [0x0B] = "download image",
    [0x0C] = "delete", [0x0D] = "empty library", [0x0E] = "write register",
    [0x0F] = "read system parameters", [0x12] = "set password", [0x13] = "verify password",
    [0x14] = "random number", [0x15] = "set address", [0x16] = "read information page",
    [0x18] = "write notepad", [0x19] = "read notepad", [0x1B] = "high-speed search",
    [0x1C] = "generate processed image", [0x1D] = "number of templates",
    [0x1F] = "read index table", [0x29] = "get image for enrollment", [0x30] = "cancel",
    [0x31] = "module-driven enroll", [0x32] = "module-driven identify", [0x33] = "sleep",
    [0x35] = "LED control", [0x3C] = "LED strip", [0x3D] = "soft reset", [0x50] = "LED on",
    [0x51] = "LED off", [0x53] = "handshake",
}

local confirmation_names = {
    [0x00] = "Success", [0x01] = "Packet receive error", [0x02] = "No finger on the sensor",
    [0x03] = "Image capture failed",
    [0x06] = "The image is too disorderly to generate a character",
    [0x07] = "Too few feature points to generate a character",
    [0x08] = "The fingerprints do not match", [0x09] = "No matching fingerprint found",
    [0x0A] = "Merging the characters failed", [0x0B] = "Page number outside the template library",
    [0x0C] = "Reading the template failed or the template is invalid",
    [0x0D] = "Uploading the character failed", [0x0E] = "The module cannot receive the data packets",
    [0x0F] = "Uploading the image failed", [0x10] = "Deleting the template failed",
    [0x11] = "Emptying the template library failed", [0x13] = "Wrong password",
    [0x15] = "No valid image in the image buffer", [0x18] = "Flash read or write error",
    [0x1A] = "Invalid register number", [0x1B] = "Invalid register value",
    [0x1C] = "Invalid notepad page", [0x1F] = "The template library is full",
    [0x21] = "The password must be verified first", [0x26] = "Timeout",
    [0x27] = "The finger is already enrolled",
    [0x36] = "False finger: the image is not a live finger",
    [0x46] = "Too little new area: press again with the finger moved",
    [0x47] = "The finger was too far off: press again with the finger moved back",
}

local register_names = { [4] = "baud multiple", [5] = "security level", [6] = "packet size",
                         [7] = "encryption level" }

local f = dactyl.fields
f.start = ProtoField.uint16("dactyl.start", "Start code", base.HEX)
f.address = ProtoField.uint32("dactyl.address", "Address", base.HEX)
f.pid = ProtoField.uint8("dactyl.pid", "Packet id", base.HEX, pid_names)
f.length = ProtoField.uint16("dactyl.length", "Length", base.DEC)
f.instruction = ProtoField.uint8("dactyl.instruction", "Instruction", base.HEX, instruction_names)
f.confirmation = ProtoField.uint8("dactyl.confirmation", "Confirmation", base.HEX, confirmation_names)
f.reply_to = ProtoField.uint8("dactyl.reply_to", "Reply to", base.HEX, instruction_names)
f.parameters = ProtoField.bytes("dactyl.parameters", "Parameters")
f.results = ProtoField.bytes("dactyl.results", "Results")
f.data = ProtoField.bytes("dactyl.data", "Data")
f.buffer = ProtoField.uint8("dactyl.buffer", "Buffer", base.DEC)
f.page = ProtoField.uint16("dactyl.page", "Page", base.DEC)
f.page_count = ProtoField.uint16("dactyl.page_count", "Page count", base.DEC)
f.count = ProtoField.uint16("dactyl.count", "Count", base.DEC)
f.score = ProtoField.uint16("dactyl.score", "Score", base.DEC)
f.register = ProtoField.uint8("dactyl.register", "Register", base.DEC, register_names)
f.value = ProtoField.uint8("dactyl.value", "Value", base.DEC)
f.step = ProtoField.uint8("dactyl.step", "Step", base.DEC)
f.checksum = ProtoField.uint16("dactyl.checksum", "Checksum", base.HEX)
f.checksum_computed = ProtoField.uint16("dactyl.checksum.computed", "Computed checksum", base.HEX)
f.garbage = ProtoField.bytes("dactyl.garbage", "Garbage (skipped)")
f.continued = ProtoField.bytes("dactyl.continued", "Bytes of a packet that ends in a later chunk")
f.direction = ProtoField.string("dactyl.direction", "Direction")

local ef_bad_checksum = ProtoExpert.new("dactyl.checksum.bad", "Bad checksum",
                                        expert.group.CHECKSUM, expert.severity.ERROR)
local ef_garbage = ProtoExpert.new("dactyl.garbage.skipped", "Bytes outside any packet, skipped",
                                   expert.group.MALFORMED, expert.severity.WARN)
dactyl.experts = { ef_bad_checksum, ef_garbage }

local direction_field = Field.new("frame.packet_flags_direction")
local interface_field = Field.new("frame.interface_id")

-- Per frame (on the first pass): the items found, in order. Per stream: bytes
-- carried over and the last command's instruction of the interface.
local frames = {}
local carried = {}
local last_instruction = {}

function dactyl.init()
    frames = {}
    carried = {}
    last_instruction = {}
end

local function known_pid(id)
    return id == 0x01 or id == 0x02 or id == 0x07 or id == 0x08
end

-- Bytes to drop so that the buffer starts at the next possible start code.
local function skip_to_next_start(bytes, from)
    for i = from + 1, bytes:len() - 1 do
        if bytes:get_index(i) == 0xEF then
            return i - from
        end
    end
    return bytes:len() - from
end

-- One packet at `at`: "valid", "bad" (well framed, wrong checksum) or "invalid",
-- with the bytes taken or to drop; "more" when it may still complete.
local function parse(bytes, at)
    local n = bytes:len() - at
    if n <= 0 then return "more", 0 end
    if bytes:get_index(at) ~= 0xEF then return "invalid", skip_to_next_start(bytes, at) end
    if n < 2 then return "more", 0 end
    if bytes:get_index(at + 1) ~= 0x01 then return "invalid", skip_to_next_start(bytes, at) end
    if n >= 7 and not known_pid(bytes:get_index(at + 6)) then
        return "invalid", skip_to_next_start(bytes, at)
    end
    if n < 9 then return "more", 0 end
    local id = bytes:get_index(at + 6)
    local length = bytes:get_index(at + 7) * 256 + bytes:get_index(at + 8)
    local least = (id == 0x01 or id == 0x07) and 3 or 2
    if length < least or length > 258 then return "invalid", skip_to_next_start(bytes, at) end
    local total = 9 + length
    if n < total then return "more", 0 end
    local sum = id + bytes:get_index(at + 7) + bytes:get_index(at + 8)
    for i = at + 9, at + total - 3 do
        sum = sum + bytes:get_index(i)
    end
    local stored = bytes:get_index(at + total - 2) * 256 + bytes:get_index(at + total - 1)
    if (sum % 65536) ~= stored then
        return "bad", skip_to_next_start(bytes, at), total
    end
    return "valid", total
end

-- Splits the stream's bytes (carried plus this chunk) into items.
local function scan(key, iface, chunk)
    local bytes = (carried[key] or ByteArray.new()) .. chunk
    local from_before = bytes:len() - chunk:len()
    local items = {}
    local at, covered_until = 0, 0
    local garbage_start = nil
    local function flush_garbage(to)
        if garbage_start and to > garbage_start then
            items[#items + 1] = { kind = "garbage", from = garbage_start, to = to }
        end
        garbage_start = nil
    end
    while true do
        local status, taken, frame = parse(bytes, at)
        if status == "more" then break end
        if status == "valid" or (status == "bad" and at >= covered_until) then
            flush_garbage(at)
            local length = (status == "valid") and taken or frame
            local item = { kind = status, from = at, to = at + length }
            if bytes:get_index(at + 6) == 0x01 then
                last_instruction[iface] = bytes:get_index(at + 9)
            elseif bytes:get_index(at + 6) == 0x07 then
                item.reply_to = last_instruction[iface]
            end
            items[#items + 1] = item
            if status == "bad" then covered_until = at + frame end
        else
            local start = math.max(at, covered_until)
            if at + taken > start and not garbage_start then garbage_start = start end
        end
        at = at + taken
    end
    flush_garbage(at)
    carried[key] = at < bytes:len() and bytes:subset(at, bytes:len() - at) or ByteArray.new()
    return { bytes = bytes, before = from_before, items = items, left = bytes:len() - at }
end

local function u16(tvb, at) return tvb(at, 2):uint() end

local function add_parameters(tree, instruction, p)
    local n = p:len()
    if n == 0 then return "" end
    local fields = {
        [0x02] = { { f.buffer, 1 } }, [0x08] = { { f.buffer, 1 } }, [0x09] = { { f.buffer, 1 } },
        [0x04] = { { f.buffer, 1 }, { f.page, 2 }, { f.page_count, 2 } },
        [0x1B] = { { f.buffer, 1 }, { f.page, 2 }, { f.page_count, 2 } },
        [0x06] = { { f.buffer, 1 }, { f.page, 2 } }, [0x07] = { { f.buffer, 1 }, { f.page, 2 } },
        [0x0C] = { { f.page, 2 }, { f.count, 2 } },
        [0x0E] = { { f.register, 1 }, { f.value, 1 } },
        [0x31] = { { f.page, 2 } },
    }
    local list = fields[instruction]
    if not list then return "" end
    local at, text = 0, {}
    for _, field in ipairs(list) do
        if at + field[2] > n then break end
        local item = tree:add(field[1], p(at, field[2]))
        text[#text + 1] = tostring(p(at, field[2]):uint())
        at = at + field[2]
    end
    return table.concat(text, ", ")
end

local function add_results(tree, instruction, r)
    local n = r:len()
    if instruction == 0x03 and n >= 2 then
        tree:add(f.score, r(0, 2))
    elseif (instruction == 0x04 or instruction == 0x1B) and n >= 4 then
        tree:add(f.page, r(0, 2)); tree:add(f.score, r(2, 2))
    elseif instruction == 0x1D and n >= 2 then
        tree:add(f.count, r(0, 2))
    elseif instruction == 0x31 and n >= 2 then
        tree:add(f.step, r(0, 1))
    elseif instruction == 0x32 and n >= 5 then
        tree:add(f.step, r(0, 1)); tree:add(f.page, r(1, 2)); tree:add(f.score, r(3, 2))
    end
end

-- One packet's tree; returns its line for the Info column.
local function dissect_packet(tvb, pinfo, tree, item)
    local id = tvb(6, 1):uint()
    local length = u16(tvb, 7)
    local t = tree:add(dactyl, tvb(), "Dactyl " .. (pid_names[id] or "packet"))
    t:add(f.start, tvb(0, 2))
    t:add(f.address, tvb(2, 4))
    t:add(f.pid, tvb(6, 1))
    t:add(f.length, tvb(7, 2))
    local content = tvb(9, length - 2)
    local info
    if id == 0x01 then
        local instruction = content(0, 1):uint()
        t:add(f.instruction, content(0, 1))
        info = instruction_names[instruction] or string.format("instruction 0x%02X", instruction)
        if length > 3 then
            local p = content(1, length - 3)
            local pt = t:add(f.parameters, p)
            local values = add_parameters(pt, instruction, p:tvb())
            if values ~= "" then info = info .. " (" .. values .. ")" end
        end
        info = "Command: " .. info
    elseif id == 0x07 then
        local code = content(0, 1):uint()
        t:add(f.confirmation, content(0, 1))
        if item.reply_to then t:add(f.reply_to, item.reply_to):set_generated() end
        if length > 3 then
            local r = content(1, length - 3)
            add_results(t:add(f.results, r), item.reply_to, r:tvb())
        end
        info = string.format("Acknowledge: %02X %s", code, confirmation_names[code] or "")
    else
        t:add(f.data, content)
        info = string.format("%s %d bytes", id == 0x08 and "Last data" or "Data", length - 2)
    end
    local ck = t:add(f.checksum, tvb(9 + length - 2, 2))
    if item.kind == "bad" then
        local sum = id + tvb(7, 1):uint() + tvb(8, 1):uint()
        for i = 0, length - 3 do sum = sum + content(i, 1):uint() end
        t:add(f.checksum_computed, sum % 65536):set_generated()
        ck:add_proto_expert_info(ef_bad_checksum)
        info = info .. " [bad checksum]"
    end
    return info
end

function dactyl.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "DACTYL"
    local dir = direction_field()
    local iface = interface_field()
    iface = iface and iface.value or 0
    local inbound = dir and dir.value == 1
    local key = tostring(iface) .. (inbound and "<" or ">")
    local frame = frames[pinfo.number]
    if not frame then
        frame = scan(key, iface, tvb:bytes())
        frames[pinfo.number] = frame
    end
    local root = tree:add(dactyl, tvb(), "Dactyl chunk")
    root:add(f.direction, inbound and "module to host" or "host to module"):set_generated()
    local lines = {}
    for _, item in ipairs(frame.items) do
        -- Whole in this chunk: shown on the chunk's bytes; otherwise reassembled.
        local ptvb
        if item.from >= frame.before then
            ptvb = tvb(item.from - frame.before, item.to - item.from):tvb()
        else
            ptvb = frame.bytes:subset(item.from, item.to - item.from):tvb("Reassembled packet")
        end
        if item.kind == "garbage" then
            local g = root:add(f.garbage, ptvb())
            g:add_proto_expert_info(ef_garbage)
            lines[#lines + 1] = string.format("Garbage %d bytes", item.to - item.from)
        else
            lines[#lines + 1] = dissect_packet(ptvb, pinfo, root, item)
        end
    end
    if frame.left > 0 then
        local n = math.min(frame.left, tvb:len())
        root:add(f.continued, tvb(tvb:len() - n, n))
        if #lines == 0 then lines[1] = "Part of a packet" end
    end
    pinfo.cols.info = (inbound and "<- " or "-> ") .. table.concat(lines, "; ")
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER15, dactyl)
