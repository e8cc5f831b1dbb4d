import { useCallback, useEffect, useState } from 'react';
import { Building, Download, Key, UserCheck, Users } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { apiClient } from '../core/apiClient';
import type { SessionUser } from '../core/session';
import { AiSettingsTab } from './AiSettingsTab';
import { CollaboratorsTab } from './CollaboratorsTab';
import { ProfileTab } from './ProfileTab';
import { ReleaseTab, emptyReleaseForm } from './ReleaseTab';
import type { ReleaseForm } from './ReleaseTab';
import { emptyNotice } from './notices';
import { defaultAiBaseUrl, listFromReply } from './requests';
import type { AiSettingsFields, NewCollaboratorFields, ProfileFields } from './requests';
import type { AdminTab, Collaborator, Notice, Organization } from './types';

export interface OrganizationAdminPanelProps {
  currentUser: SessionUser;
  onProfileUpdated: (fields: Partial<SessionUser>) => void;
}

interface TabButton {
  tab: AdminTab;
  icon: LucideIcon;
  label: string;
}

/**
 * The organisation's own administration: AI-platform settings, collaborators, the administrator's
 * account and, for the service-wide administrator, release publishing. The panel keeps the state of
 * every tab, so typed values and notices survive a change of tab; each mount starts afresh.
 */
export function OrganizationAdminPanel({ currentUser, onProfileUpdated }: OrganizationAdminPanelProps) {
  const [activeTab, setActiveTab] = useState<AdminTab>('settings');
  const [organization, setOrganization] = useState<Organization | null>(null);
  const [aiFields, setAiFields] = useState<AiSettingsFields>({ apiKey: '', agentId: '', baseUrl: defaultAiBaseUrl });
  const [maskedKey, setMaskedKey] = useState('');
  const [settingsNotice, setSettingsNotice] = useState<Notice>(emptyNotice);
  const [collaborators, setCollaborators] = useState<Collaborator[]>([]);
  const [newCollaborator, setNewCollaborator] = useState<NewCollaboratorFields>({ name: '', email: '', password: '' });
  const [collaboratorsNotice, setCollaboratorsNotice] = useState<Notice>(emptyNotice);
  const [profile, setProfile] = useState<ProfileFields>(() => ({
    name: currentUser.name ?? '',
    email: currentUser.email ?? '',
    currentPassword: '',
    newPassword: '',
  }));
  const [profileNotice, setProfileNotice] = useState<Notice>(emptyNotice);
  const [release, setRelease] = useState<ReleaseForm>(emptyReleaseForm);
  const [releaseNotice, setReleaseNotice] = useState<Notice>(emptyNotice);

  const loadOrganization = useCallback(async () => {
    try {
      const reply = await apiClient.get<Organization>('/organizations/my-org');
      const org = reply.data;
      if (!org || typeof org !== 'object') return;
      setOrganization(org);
      setAiFields((fields) => ({
        ...fields,
        agentId: org.davrilonAgentId ?? '',
        baseUrl: org.davrilonBaseUrl ? org.davrilonBaseUrl : defaultAiBaseUrl,
      }));
      setMaskedKey(org.maskedApiKey ?? '');
    } catch (failure) {
      console.error('Falha ao carregar a organização', failure);
    }
  }, []);

  const loadCollaborators = useCallback(async () => {
    try {
      const reply = await apiClient.get<Collaborator[]>('/users');
      setCollaborators(listFromReply<Collaborator>(reply.data));
    } catch (failure) {
      console.error('Falha ao carregar os colaboradores', failure);
    }
  }, []);

  useEffect(() => {
    void loadOrganization();
    void loadCollaborators();
  }, [loadOrganization, loadCollaborators]);

  const tabs: TabButton[] = [
    { tab: 'settings', icon: Key, label: 'Credenciais Davrilon' },
    { tab: 'users', icon: Users, label: `Colaboradores (${collaborators.length})` },
    { tab: 'profile', icon: UserCheck, label: 'Minha Conta (Admin)' },
  ];
  if (currentUser.role === 'SUPERADMIN') {
    tabs.push({ tab: 'release', icon: Download, label: 'Atualização do App' });
  }

  return (
    <div className="h-full overflow-y-auto bg-darkBg p-8">
      <div className="max-w-4xl mx-auto">
        <header className="mb-6">
          <h1 className="flex items-center gap-3 text-2xl font-bold text-slate-100">
            <Building size={26} className="text-blue-400" />
            <span>{organization?.name ? organization.name : 'Painel da Organização'}</span>
          </h1>
          <p className="mt-1 text-sm text-slate-400">
            Chave da Empresa:{' '}
            <span className="font-mono font-semibold text-slate-300">{organization?.organizationKey ?? ''}</span>
          </p>
        </header>

        <nav className="flex gap-2 border-b border-darkBorder mb-6">
          {tabs.map(({ tab, icon: Icon, label }) => (
            <button
              key={tab}
              type="button"
              onClick={() => setActiveTab(tab)}
              className={`flex items-center gap-2 px-4 py-2 text-sm font-medium rounded-t-lg transition-colors ${
                activeTab === tab ? 'bg-blue-600 text-white' : 'text-slate-400 hover:text-slate-200 hover:bg-darkSidebar'
              }`}
            >
              <Icon size={16} />
              {label}
            </button>
          ))}
        </nav>

        {activeTab === 'settings' && (
          <AiSettingsTab
            organization={organization}
            fields={aiFields}
            onFieldsChange={setAiFields}
            maskedKey={maskedKey}
            notice={settingsNotice}
            onNotice={setSettingsNotice}
            onSaved={loadOrganization}
          />
        )}
        {activeTab === 'users' && (
          <CollaboratorsTab
            collaborators={collaborators}
            fields={newCollaborator}
            onFieldsChange={setNewCollaborator}
            notice={collaboratorsNotice}
            onNotice={setCollaboratorsNotice}
            onChanged={loadCollaborators}
          />
        )}
        {activeTab === 'profile' && (
          <ProfileTab
            fields={profile}
            onFieldsChange={setProfile}
            notice={profileNotice}
            onNotice={setProfileNotice}
            onProfileUpdated={onProfileUpdated}
          />
        )}
        {activeTab === 'release' && currentUser.role === 'SUPERADMIN' && (
          <ReleaseTab form={release} onFormChange={setRelease} notice={releaseNotice} onNotice={setReleaseNotice} />
        )}
      </div>
    </div>
  );
}
