"""A python-dbusmock template: NetworkManager whose primary connection runs
over a metered wired device, as NetworkManager reports a metered network.

Run as `python3 -m dbusmock --system --template <this file>`. The objects are
made here, in the mock's own process, so that their introspection carries the
properties' real types, which Qt's reader of NetworkManager needs.
"""

import dbus
import dbusmock
from dbusmock.templates import networkmanager

BUS_NAME = networkmanager.BUS_NAME
MAIN_OBJ = networkmanager.MAIN_OBJ
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

DEVICE = '/org/freedesktop/NetworkManager/Devices/eth0'
ACTIVE = '/org/freedesktop/NetworkManager/ActiveConnection/1'
# NetworkManager's NMMetered: 1 yes, 2 no.
METERED_YES = 1


def load(mock, parameters):
    networkmanager.load(mock, parameters)
    metered = dbus.UInt32(parameters.get('Metered', METERED_YES))
    mock.AddObject(DEVICE, 'org.freedesktop.NetworkManager.Device',
                   {'DeviceType': dbus.UInt32(1), 'Interface': 'eth0', 'Metered': metered}, [])
    mock.AddObject(ACTIVE, 'org.freedesktop.NetworkManager.Connection.Active',
                   {'Devices': dbus.Array([dbus.ObjectPath(DEVICE)], signature='o'),
                    'Type': '802-3-ethernet', 'Default': True}, [])
    manager = dbusmock.get_object(networkmanager.MANAGER_OBJ)
    manager.AddProperty(networkmanager.MANAGER_IFACE, 'PrimaryConnection', dbus.ObjectPath(ACTIVE))
    manager.AddProperty(networkmanager.MANAGER_IFACE, 'Metered', metered)
