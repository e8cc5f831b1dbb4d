import type { Dispatch, FormEvent, SetStateAction } from 'react';
import { Save, UserCheck } from 'lucide-react';
import { apiClient } from '../core/apiClient';
import type { SessionUser } from '../core/session';
import { LabeledInput } from './LabeledInput';
import { NoticeStrip } from './NoticeStrip';
import { runWithNotice } from './notices';
import { buildProfileUpdateRequest } from './requests';
import type { ProfileFields } from './requests';
import { cardClass, cardHeadingClass, primaryButtonClass } from './styles';
import type { Notice } from './types';

interface ProfileTabProps {
  fields: ProfileFields;
  onFieldsChange: Dispatch<SetStateAction<ProfileFields>>;
  notice: Notice;
  onNotice: (notice: Notice) => void;
  onProfileUpdated: (fields: Partial<SessionUser>) => void;
}

export function ProfileTab({ fields, onFieldsChange, notice, onNotice, onProfileUpdated }: ProfileTabProps) {
  const setField = (name: keyof ProfileFields, value: string) =>
    onFieldsChange((current) => ({ ...current, [name]: value }));

  const saveProfile = async (event: FormEvent) => {
    event.preventDefault();
    await runWithNotice(
      onNotice,
      { success: 'Perfil do administrador atualizado!', failure: 'Erro ao atualizar dados do administrador' },
      async () => {
        const reply = await apiClient.put<Partial<SessionUser>>('/users/profile', buildProfileUpdateRequest(fields));
        onFieldsChange((current) => ({ ...current, currentPassword: '', newPassword: '' }));
        onProfileUpdated(reply.data);
      },
    );
  };

  return (
    <section className={`${cardClass} max-w-xl`}>
      <h2 className={cardHeadingClass}>
        <UserCheck size={20} className="text-blue-400" />
        Minha Conta
      </h2>
      <NoticeStrip notice={notice} />
      <form onSubmit={saveProfile} className="space-y-4">
        <LabeledInput
          id="profile-name"
          label="Nome"
          type="text"
          value={fields.name}
          onChange={(e) => setField('name', e.target.value)}
          required
        />
        <LabeledInput
          id="profile-email"
          label="E-mail"
          type="email"
          value={fields.email}
          onChange={(e) => setField('email', e.target.value)}
          required
        />
        <div className="border-t border-darkBorder pt-4 space-y-4">
          <p className="text-xs text-slate-400">Preencha abaixo apenas se desejar alterar sua senha:</p>
          <LabeledInput
            id="profile-current-password"
            label="Senha Atual"
            type="password"
            value={fields.currentPassword}
            onChange={(e) => setField('currentPassword', e.target.value)}
            placeholder="Necessária para confirmar alteração de senha"
            autoComplete="current-password"
          />
          <LabeledInput
            id="profile-new-password"
            label="Nova Senha"
            type="password"
            value={fields.newPassword}
            onChange={(e) => setField('newPassword', e.target.value)}
            placeholder="Mínimo 6 caracteres"
            autoComplete="new-password"
          />
        </div>
        <button type="submit" className={primaryButtonClass}>
          <Save size={16} />
          Salvar Alterações
        </button>
      </form>
    </section>
  );
}
