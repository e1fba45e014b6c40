#!/usr/bin/env python3
"""Writes the golden e-way bill requests of tests/eway_bill from the test forms, independently of the
application's own code: Python's float repr is the shortest round-trip form, written out in plain
notation through Decimal (never an exponent, ".0" on whole numbers); texts go through json.dumps
with non-ASCII text as itself and unpaired surrogate halves escaped; the JSON is compact.

Run from this folder: python3 make_golden.py
"""
import json
import re
from decimal import Decimal

STATES = {"tamil nadu": 33, "maharashtra": 27, "gujarat": 24, "karnataka": 29, "orissa": 21, "odisha": 21}
UNITS = {"PCS": "NOS", "KG": "KGS", "BOX": "BOX", "LTR": "LTR"}
DOC = {"Invoice": "INV", "Bill": "BIL", "Delivery Challan": "CHL"}
TRANS = {"Regular": 1, "Bill To - Ship To": 2, "Bill From - Dispatch From": 3, "Combination of 2 and 3": 4}


def num(text):
    try:
        return float(text.strip())
    except ValueError:
        return 0.0


def payload(f):
    s, p = STATES[f["supplierState"].strip().lower()], STATES[f["partyState"].strip().lower()]
    inter = s != p
    items, taxable, gst = [], 0.0, 0.0
    for it in f["items"]:
        q, pr, r = num(it["qty"]), num(it["price"]), num(it["gstPercent"])
        t = q * pr
        taxable += t
        gst += t * r / 100
        unit = it["unit"].strip().upper()
        items.append({
            "productName": it["itemName"].strip(), "productDesc": it["itemName"].strip(),
            "hsnCode": it["hsn"].strip(), "quantity": q, "qtyUnit": UNITS.get(unit, unit),
            "taxableAmount": t,
            "cgstRate": 0 if inter else r / 2, "sgstRate": 0 if inter else r / 2,
            "igstRate": r if inter else 0, "cessRate": 0,
        })
    d, m, y = f["date"]
    date = "%02d/%02d/%d" % (d, m, y)
    return {
        "supplyType": "O", "subSupplyType": "1", "docType": DOC[f["documentType"]],
        "docNo": f["documentNo"].strip(), "docDate": date,
        "fromGstin": f["supplierGstin"].strip(), "fromTrdName": f["supplierName"].strip(),
        "fromAddr1": f["supplierAddress"].strip(), "fromPlace": f["supplierAddress"].strip(),
        "fromPincode": int(f["supplierPin"]), "fromStateCode": s,
        "toGstin": f["partyGstin"].strip(), "toTrdName": f["partyName"].strip(),
        "toAddr1": f["partyAddress"].strip(), "toPlace": f["partyAddress"].strip(),
        "toPincode": int(f["partyPin"]), "toStateCode": p,
        "actFromStateCode": s, "actToStateCode": p,
        "transactionType": TRANS[f["transactionType"]],
        "totalValue": taxable, "cgstValue": 0.0 if inter else gst / 2, "sgstValue": 0.0 if inter else gst / 2,
        "igstValue": gst if inter else 0.0, "cessValue": 0, "totInvValue": taxable + gst,
        "transDistance": num(f["distance"]),
        "transporterId": f["transporterId"].strip(), "transporterName": f["transporterName"].strip(),
        "transDocNo": f["transportDocNo"].strip(), "transMode": "1", "transDocDate": date,
        "vehicleNo": f["vehicleNo"].strip().upper(),
        "vehicleType": "O" if f["vehicleType"] == "Over Dimensional Cargo" else "R",
        "itemList": items,
        "quorvaneMeta": {
            "transactionTypeLabel": f["transactionType"], "supplierState": f["supplierState"].strip(),
            "recipientState": f["partyState"].strip(), "gstType": "IGST" if inter else "CGST_SGST",
        },
    }


def item(name, hsn, qty, unit, price, rate):
    return {"itemName": name, "hsn": hsn, "qty": qty, "unit": unit, "price": price, "gstPercent": rate}


INTRA = {
    "documentType": "Invoice", "documentNo": " INV-101 ", "date": (5, 3, 2025), "transactionType": "Regular",
    "supplierName": "Shree Traders", "supplierGstin": "33AAAAA0000A1Z5",
    "supplierAddress": " 12 Mount Road, Chennai ", "supplierState": "Tamil Nadu", "supplierPin": "600002",
    "partyName": "Ravi \"Kumar\" Stores", "partyGstin": "URP", "partyAddress": "4 Anna Salai\\Block B",
    "partyState": "tamil nadu ", "partyPin": "600001",
    "items": [item("Steel Rod", "7214", "2.0", " pcs ", "100.0", "18.0"),
              item("चीनी", "1701", "1.5", "Kg", "0.1", "5.0")],
    "transporterName": "Fast Movers", "transporterId": "33BBBBB1111B1Z6", "transportDocNo": "LR-9",
    "vehicleNo": " tn 01 ab 1234", "distance": "12", "vehicleType": "Regular",
}
INTER = {
    "documentType": "Delivery Challan", "documentNo": "DC/7", "date": (7, 1, 2026),
    "transactionType": "Combination of 2 and 3",
    "supplierName": "Pune Metals", "supplierGstin": "27AAAAA0000A1Z5", "supplierAddress": "Plot 4, Bhosari",
    "supplierState": "Maharashtra", "supplierPin": "411026",
    "partyName": "Surat Works", "partyGstin": "24CCCCC2222C1Z7", "partyAddress": "Ring Road",
    "partyState": "Gujarat", "partyPin": "395002",
    "items": [item("Steel Rod", "7214", "2.0", "Box", "100.0", "18.0"),
              item("Bolt", "7318", "3.0", "Piece", "33.3", "12.0")],
    "transporterName": "", "transporterId": "", "transportDocNo": "",
    "vehicleNo": "mh 12 ab 1234", "distance": "120.5", "vehicleType": "Over Dimensional Cargo",
}
# The intra-state supplier and transport, with the number, party, goods and date of a saved invoice.
FROM_INVOICE = dict(INTRA)
FROM_INVOICE.update({
    "documentNo": "42", "partyName": "Mehta Agencies", "date": (5, 3, 2025),
    "items": [item("Rice", "1006", "2", "", "150.0", "5.0"), item("Oil", "1512", "3", "LTR", "99.5", "18")],
})
# A draft of an inter-state form with an older state name, saved and loaded again.
FROM_DRAFT = dict(INTER)
FROM_DRAFT.update({"supplierState": "Karnataka", "partyState": "Orissa", "date": (28, 2, 2024),
                   "documentType": "Bill", "transactionType": "Bill To - Ship To", "vehicleType": "Regular"})

# Magnitudes that the shortest form would write with an exponent, and a lone surrogate half.
EXTREMES = dict(INTRA)
EXTREMES.update({
    "partyName": "Ravi \ud800 Stores", "distance": "0.0000001",
    "items": [item("Steel Rod", "7214", "1", "KG", "1.00001e21", "18"),
              item("Dust", "2530", "0.0000001", "KG", "1", "5")],
})


def plain(x):
    text = format(Decimal(repr(x)), "f")
    return text if "." in text else text + ".0"


def dump(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return plain(v)
    if isinstance(v, str):
        return re.sub("[\ud800-\udfff]", lambda m: "\\u%04x" % ord(m.group()), json.dumps(v, ensure_ascii=False))
    if isinstance(v, list):
        return "[" + ",".join(dump(e) for e in v) + "]"
    return "{" + ",".join(dump(k) + ":" + dump(e) for k, e in v.items()) + "}"


for name, form in [("intra_state", INTRA), ("inter_state", INTER), ("from_invoice", FROM_INVOICE),
                   ("from_draft", FROM_DRAFT), ("extremes", EXTREMES)]:
    with open(name + ".json", "w", encoding="utf-8") as out:
        out.write(dump(payload(form)))
