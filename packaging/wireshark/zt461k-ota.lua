-- Wireshark dissector for the update protocol of ZT461kUsbOTATool's dongle:
-- the frames inside its HID reports (host reports with ID 0x4F, device
-- reports with ID 0x24), in traces written by zt461k-ota --trace and in USB
-- captures of a real dongle (usbmon on Linux, USBPcap on Windows). It claims
-- the interrupt transfers whose data is such a frame, and the SET_REPORT
-- control transfers that carry one.

local p = Proto("zt461k", "ZT461k dongle update protocol")

local OUT_REPORT_ID = 0x4F
local IN_REPORT_ID = 0x24

local commands = {
    [0x00] = "identity query",
    [0x01] = "image information",
    [0x02] = "data request",
    [0x03] = "enter update mode",
    [0x80] = "identity",
    [0x81] = "image information answer",
    [0x82] = "data packet",
}

local f = p.fields
f.report_id = ProtoField.uint8("zt461k.report_id", "Report ID", base.HEX)
f.dst = ProtoField.uint8("zt461k.dst", "Destination address", base.DEC)
f.src = ProtoField.uint8("zt461k.src", "Source address", base.DEC)
f.cmd = ProtoField.uint8("zt461k.cmd", "Command", base.HEX, commands)
f.len = ProtoField.uint8("zt461k.len", "Length", base.DEC)
f.checksum = ProtoField.uint8("zt461k.checksum", "Checksum", base.HEX)
f.checksum_good = ProtoField.bool("zt461k.checksum.good", "Checksum good")
f.pid = ProtoField.uint16("zt461k.pid", "Product ID", base.HEX)
f.vid = ProtoField.uint16("zt461k.vid", "Vendor ID", base.HEX)
f.image_size = ProtoField.uint32("zt461k.image_size", "Image size", base.DEC)
f.image_constant = ProtoField.uint32("zt461k.image_constant", "Fixed value", base.HEX)
f.status = ProtoField.uint8("zt461k.status", "Status", base.HEX)
f.request_offset = ProtoField.uint32("zt461k.request_offset", "Requested offset", base.HEX)
f.final_status = ProtoField.uint8("zt461k.final_status", "Final status", base.HEX,
    { [1] = "success" })
f.block_offset = ProtoField.uint32("zt461k.block_offset", "Block offset", base.HEX)
f.sub_offset = ProtoField.uint8("zt461k.sub_offset", "Sub-offset", base.DEC)
f.data = ProtoField.bytes("zt461k.data", "Image bytes")

local e_bad_checksum = ProtoExpert.new("zt461k.checksum.bad", "Bad checksum", expert.group.CHECKSUM,
    expert.severity.ERROR)
p.experts = { e_bad_checksum }

-- The frame's fields, report offsets: 1 destination, 2 source, 3 command,
-- 4 length L, 5..L payload, L+1 checksum over bytes 1..L.
local function dissect(tvb, pinfo, tree)
    local size = tvb:len()
    if size < 6 then return 0 end
    local id = tvb(0, 1):uint()
    if id ~= OUT_REPORT_ID and id ~= IN_REPORT_ID then return 0 end
    local cmd = tvb(3, 1):uint()
    local l = tvb(4, 1):uint()
    if commands[cmd] == nil or l < 4 or l + 2 > size then return 0 end

    pinfo.cols.protocol = "ZT461K"
    local t = tree:add(p, tvb(0, l + 2))
    t:add(f.report_id, tvb(0, 1))
    t:add(f.dst, tvb(1, 1))
    t:add(f.src, tvb(2, 1))
    t:add(f.cmd, tvb(3, 1))
    t:add(f.len, tvb(4, 1))

    local sum = 0
    for i = 1, l do sum = (sum + tvb(i, 1):uint()) % 256 end
    local given = tvb(l + 1, 1):uint()
    local ck = t:add(f.checksum, tvb(l + 1, 1))
    ck:add(f.checksum_good, tvb(l + 1, 1), sum == given):set_generated()
    if sum ~= given then
        ck:add_proto_expert_info(e_bad_checksum,
            string.format("Bad checksum: 0x%02x, the frame adds up to 0x%02x", given, sum))
    end

    local payload = l - 4 -- bytes from report offset 5
    local info = commands[cmd]
    if cmd == 0x80 and payload >= 4 then
        t:add_le(f.pid, tvb(5, 2))
        t:add_le(f.vid, tvb(7, 2))
        info = string.format("%s pid=0x%x vid=0x%x", info, tvb(5, 2):le_uint(), tvb(7, 2):le_uint())
    elseif cmd == 0x01 and payload >= 12 then
        t:add_le(f.image_size, tvb(5, 4))
        t:add_le(f.image_constant, tvb(9, 4))
        t:add_le(f.pid, tvb(13, 2))
        t:add_le(f.vid, tvb(15, 2))
        info = string.format("%s size=%d", info, tvb(5, 4):le_uint())
    elseif cmd == 0x81 and payload >= 1 then
        t:add(f.status, tvb(5, 1))
        info = string.format("%s status=0x%x", info, tvb(5, 1):uint())
    elseif cmd == 0x02 and payload >= 5 then
        local status = tvb(9, 1):uint()
        t:add_le(f.request_offset, tvb(5, 4))
        t:add(f.status, tvb(9, 1))
        if status == 0 then
            info = string.format("%s offset=0x%x", info, tvb(5, 4):le_uint())
        else
            t:add(f.final_status, tvb(9, 1))
            info = string.format("final status 0x%x", status)
        end
    elseif cmd == 0x82 and payload >= 5 then
        t:add_le(f.block_offset, tvb(5, 4))
        t:add(f.sub_offset, tvb(9, 1))
        if payload > 5 then t:add(f.data, tvb(10, payload - 5)) end
        info = string.format("%s offset=0x%x+%d", info, tvb(5, 4):le_uint(), tvb(9, 1):uint())
    end
    if sum ~= given then info = info .. " [bad checksum]" end
    pinfo.cols.info = info
    return l + 2
end

function p.dissector(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree)
end

-- The capture rarely holds the descriptors that would tell Wireshark the
-- interface is HID, so the frames are recognised by their form.
local function heuristic(tvb, pinfo, tree)
    return dissect(tvb, pinfo, tree) > 0
end

p:register_heuristic("usb.interrupt", heuristic)

-- An output report sent as a HID SET_REPORT control transfer (what the host
-- does where the interface has no interrupt OUT endpoint). The USB layer hands
-- over the setup packet from bRequest on (bRequest, wValue, wIndex, wLength),
-- then the report.
local SETUP_AFTER_REQUEST_TYPE = 7
local SET_REPORT = 0x09
local OUTPUT_REPORT = 0x02

local function set_report_heuristic(tvb, pinfo, tree)
    if tvb:len() <= SETUP_AFTER_REQUEST_TYPE then return false end
    if tvb(0, 1):uint() ~= SET_REPORT or tvb(2, 1):uint() ~= OUTPUT_REPORT then return false end
    return dissect(tvb(SETUP_AFTER_REQUEST_TYPE):tvb(), pinfo, tree) > 0
end

p:register_heuristic("usb.control", set_report_heuristic)
